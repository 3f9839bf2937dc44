#pragma once

namespace lmr::test {

// Finds where the top-level JSON objects of a stream of replies end, one byte at a time and
// without allocating, so a child process may use it after fork().
class JsonObjectEnds {
public:
  // Whether `c`, the next byte of the stream, closes a top-level object.
  bool closesObject(char c) {
    if (inString_) {
      escaped_ = !escaped_ && c == '\\';
      inString_ = escaped_ || c != '"';
    } else if (c == '"') {
      inString_ = true;
    } else if (c == '{') {
      ++depth_;
    } else if (c == '}') {
      return --depth_ == 0;
    }
    return false;
  }

private:
  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
};

} // namespace lmr::test
