#include "foundation/LogText.h"

namespace lmr {

// Escapes as the target platform's debug text of a string does: quotes and backslashes, the
// single quote too, the four named controls by name and every other ASCII control as
// "\u{xx}" in lowercase hex. Everything from U+0080 on is written as it is.
std::string quotedDebugString(std::string_view text) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  for (char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    switch (character) {
    case '\\':
      quoted += "\\\\";
      break;
    case '\'':
      quoted += "\\'";
      break;
    case '"':
      quoted += "\\\"";
      break;
    case '\0':
      quoted += "\\0";
      break;
    case '\n':
      quoted += "\\n";
      break;
    case '\r':
      quoted += "\\r";
      break;
    case '\t':
      quoted += "\\t";
      break;
    default:
      if (byte < 0x20 || byte == 0x7f) {
        quoted += "\\u{";
        quoted.push_back(hexDigits[byte >> 4]);
        quoted.push_back(hexDigits[byte & 0x0f]);
        quoted.push_back('}');
      } else {
        quoted.push_back(character);
      }
    }
  }
  quoted.push_back('"');
  return quoted;
}

} // namespace lmr
