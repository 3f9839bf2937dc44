#include "sanitizers/SizeDictionary.h"

#include "foundation/LogText.h"

namespace lmr {

std::string describe(const SizeDictionary& dictionary) {
  if (dictionary.empty()) {
    return "[:]";
  }
  // A log line shows at most loggedTextBytes of it: a purge naming many keys is not turned into
  // text whole only to be cut, and the entries past that length are counted, room left for it.
  constexpr std::size_t room = loggedTextBytes - 64;
  std::string text = "[";
  std::size_t described = 0;
  for (const auto& [key, bytes] : dictionary) {
    std::string entry = (text.size() > 1 ? ", " : "") + quotedLoggedText(key) + ": " +
                        std::to_string(bytes);
    if (text.size() + entry.size() > room) {
      text += (described > 0 ? ", ... and " : "... and ") +
              std::to_string(dictionary.size() - described) + " more";
      break;
    }
    text += entry;
    ++described;
  }
  text += "]";
  return text;
}

} // namespace lmr
