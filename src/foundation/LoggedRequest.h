#pragma once

#include "foundation/LogText.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace lmr {

// Request bytes as log lines show them: the first shownBytes bytes (cut back to a whole UTF-8
// character) and, when that is not all, the full length. A request of 16 MiB then costs its log
// line 4 KiB of copying and formatting, wherever it is logged, and cannot fill the log file.
class LoggedRequest {
public:
  static constexpr std::size_t shownBytes = loggedTextBytes;

  LoggedRequest() = default;
  // Copies at most shownBytes bytes. With `validUTF8` false the bytes are shown as nil.
  LoggedRequest(std::string_view bytes, bool validUTF8);
  // Checks the bytes for UTF-8 itself.
  explicit LoggedRequest(std::string_view bytes);

  std::size_t length() const { return length_; }
  bool isCut() const { return head_.size() < length_; }

  // The text itself, then " ... (N bytes)" when cut: what "%@" shows.
  std::string description() const;
  // The same in debug form: Optional("...") with special characters escaped, or nil.
  std::string debugDescription() const;

private:
  std::string head_;
  std::size_t length_ = 0;
  bool validUTF8_ = true;
};

} // namespace lmr
