/*
 * Splits the reply stream into values by tracking bracket depth and string state across calls to
 * append.
 */
#include "foundation/JsonStreamSplitter.h"

namespace lmr {

namespace {

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

std::vector<std::string> JsonStreamSplitter::append(std::string_view bytes) {
  std::vector<std::string> values;
  if (overflowed_) {
    return values;
  }
  for (const char c : bytes) {
    // Between values, only an opening bracket starts a new one; any other non-space byte is noted
    // as stray and dropped.
    if (depth_ == 0) {
      if (c != '{' && c != '[') {
        sawStrayBytes_ = sawStrayBytes_ || !isWhiteSpace(c);
        continue;
      }
      pending_.clear();
    }
    // Checked before appending, so a value may hold exactly maxPendingBytes; one more byte ends
    // the stream for good.
    if (pending_.size() == maxPendingBytes) {
      overflowed_ = true;
      pending_.clear();
      pending_.shrink_to_fit();
      return values;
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
    } else if ((c == '}' || c == ']') && --depth_ == 0) {
      values.push_back(std::move(pending_));
      pending_.clear();
    }
  }
  return values;
}

} // namespace lmr
