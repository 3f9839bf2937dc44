#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lmr::test {

// Cuts the daemon's byte stream into its messages, which are JSON objects written back to back
// with nothing between them. Braces are counted outside strings only (escapes included), so a
// brace inside a string value never ends a message. Bytes of an unfinished object wait for the
// reads that complete it.
class JsonObjectSplitter {
public:
  // The objects these bytes complete, as text, in stream order.
  std::vector<std::string> append(std::string_view bytes);

  // Bytes of the object not yet complete.
  std::size_t pendingSize() const { return pending_.size(); }
  // Whether anything but white space came between two objects.
  bool sawStrayBytes() const { return sawStrayBytes_; }

private:
  std::string pending_;
  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool sawStrayBytes_ = false;
};

} // namespace lmr::test
