/*
 * Splits the stream with a state machine whose state persists across append calls, so an object
 * may arrive over any number of reads.
 */
#include "support/JsonObjectSplitter.h"

namespace lmr::test {

namespace {

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

std::vector<std::string> JsonObjectSplitter::append(std::string_view bytes) {
  std::vector<std::string> objects;
  for (const char c : bytes) {
    if (depth_ == 0) {
      if (c != '{') {
        sawStrayBytes_ = sawStrayBytes_ || !isWhiteSpace(c);
        continue;
      }
      pending_.clear();
    }
    pending_.push_back(c);
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
      }
      continue;
    }
    if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      // Brackets are counted along with braces. Example: {"a":[1]} takes the depth to 1, 2, 1 and
      // back to 0 at its last byte, which emits one object.
      if (--depth_ == 0) {
        objects.push_back(std::move(pending_));
        pending_.clear();
      }
    }
  }
  return objects;
}

} // namespace lmr::test
