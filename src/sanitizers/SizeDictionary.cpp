#include "sanitizers/SizeDictionary.h"

#include "foundation/LogText.h"

namespace lmr {

std::string describe(const SizeDictionary& dictionary) {
  if (dictionary.empty()) {
    return "[:]";
  }
  std::string text = "[";
  for (const auto& [key, bytes] : dictionary) {
    if (text.size() > 1) {
      text += ", ";
    }
    text += quotedDebugString(key);
    text += ": ";
    text += std::to_string(bytes);
  }
  text += "]";
  return text;
}

} // namespace lmr
