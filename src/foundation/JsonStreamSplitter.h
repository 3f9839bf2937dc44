#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

// Cuts a byte stream of JSON values written back to back, with nothing but white space between
// them (the daemon's replies and pushes), into the text of each value. Objects and arrays are
// recognised; brackets are counted outside strings only (escapes included), so a brace inside a
// string value never ends a value. Bytes of an unfinished value wait for the reads that complete
// it, up to maxPendingBytes.
class JsonStreamSplitter {
public:
  // The longest unfinished value kept, as the daemon bounds one pending request.
  static constexpr std::size_t maxPendingBytes = 16 * 1024 * 1024;

  // The values these bytes complete, as text, in stream order.
  std::vector<std::string> append(std::string_view bytes);

  // Bytes of the value not yet complete.
  std::size_t pendingSize() const { return pending_.size(); }
  // Whether anything but white space came outside the values. The stray bytes are dropped.
  bool sawStrayBytes() const { return sawStrayBytes_; }
  // Whether an unfinished value grew past maxPendingBytes. Its bytes are dropped, and so is the
  // rest of the stream, which can no longer be cut reliably.
  bool overflowed() const { return overflowed_; }

private:
  std::string pending_;
  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool sawStrayBytes_ = false;
  bool overflowed_ = false;
};

} // namespace lmr
