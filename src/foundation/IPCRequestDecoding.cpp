/*
 * Turns one request line into a JSON object, checking UTF-8 and nesting before it parses.
 */
#include "foundation/IPCRequestDecoding.h"

#include "foundation/LogText.h"
#include "platform/Unicode.h"

#include <string_view>

namespace lmr {

using nlohmann::json;

bool jsonNestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Counts open brackets: with a limit of 2, the third '[' of "[[[" makes depth 3 and returns
      // true before the rest is read.
      if (++depth > limit) {
        return true;
      }
    } else if (c == ']' || c == '}') {
      // Unbalanced closers can make depth negative; such text is left for the parser.
      --depth;
    }
  }
  return false;
}

std::expected<json, std::string> decodeRequest(const std::string& line, int maxDepth) {
  if (!unicode::isValidUTF8(line)) {
    return std::unexpected{std::string("the request is not valid UTF-8")};
  }
  // Checked before the parse, so the parser never builds a value that nests too deep.
  if (jsonNestsDeeperThan(line, maxDepth)) {
    return std::unexpected{"the request nests deeper than " + std::to_string(maxDepth) + " levels"};
  }
  json value;
  try {
    value = json::parse(line);
  } catch (const json::exception& error) {
    // The parser quotes the token it stopped at, which can be the whole line.
    return std::unexpected{loggedText(error.what())};
  }
  if (!value.is_object()) {
    return std::unexpected{"the request is a JSON " + std::string(value.type_name()) +
                           ", not an object"};
  }
  return value;
}

} // namespace lmr
