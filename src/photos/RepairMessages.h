#pragma once

#include "photos/PhotosDBError.h"
#include "photos/RepairGuard.h"
#include "platform/FoundFile.h"

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmr::photos {

// What the daemon and the repair program (LMRPhotosRepair) say to each other: records of a
// one-letter tag, a decimal length, ":", that many bytes and a newline, so that any path goes as
// it is. The program's answer is read as an untrusted party's: every record must be known, well
// formed and within its bounds, and the answer must end with its end record.

enum class LibraryLayout { current, legacy };

struct RepairRequest {
  // The library's absolute path, and what the daemon found there.
  std::string library;
  platform::FileIdentity identity;
  // The user the program acts as: the library's owner.
  uid_t owner = 0;
  LibraryLayout layout = LibraryLayout::current;
  // The removed files inside the library, in removal order.
  std::vector<std::string> removed;
  RepairLimits limits;
};

struct RepairAnswer {
  // In the first answer: the program checked the library and holds its edit, not yet committed,
  // until it is told which masters went. Never with an error.
  bool ready = false;
  // The library's derived files of the removed masters, relative to the library ("/a/b").
  std::vector<std::string> files;
  // Lines for the daemon's log.
  std::vector<std::string> notes;
  // Why the repair ended early; none when it was done.
  std::optional<PhotosDBError> error;
  // Why it was stopped at a bound or its database refused (its databases are as they were).
  std::optional<std::string> stopped;
};

// The most notes one answer may carry, and the longest one.
inline constexpr std::size_t kMostRepairNotes = 64;
inline constexpr std::size_t kLongestRepairNote = 8192;

std::string encodeRequest(const RepairRequest& request);
std::expected<RepairRequest, std::string> decodeRequest(std::string_view text);
std::string encodeAnswer(const RepairAnswer& answer);
std::expected<RepairAnswer, std::string> decodeAnswer(std::string_view text);
// What the daemon tells a ready program once the masters were removed: those that went, of the
// request's, in removal order.
std::string encodeRemoved(const std::vector<std::string>& removed);
std::expected<std::vector<std::string>, std::string> decodeRemoved(std::string_view text);

// Follows one message as it arrives, for a reader that must not wait for the writer to close:
// whether all of it (up to its end record) is there. What is malformed counts as there, for
// the decoder to refuse.
class MessageEnd {
public:
  // `text` is all that came so far; only what is new since the last call is looked at.
  bool reached(std::string_view text);

private:
  // Where the next record starts.
  std::size_t next_ = 0;
};

} // namespace lmr::photos
