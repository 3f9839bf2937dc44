/*
 * Turns purge keys into file URLs, and removes one found regular file through the platform file
 * system. It turns the file system's failure codes into readable reasons and gives the bytes the
 * removal reports.
 */
#include "sanitizers/FileRemoval.h"

#include "platform/FileSystem.h"
#include "platform/Platform.h"

#include <system_error>

namespace lmr {

std::optional<URL> purgeKeyURL(const std::string& key) {
  if (auto url = URL::fromString(key)) {
    return url;
  }
  // A key that does not parse as a URL becomes a file URL only when it is an absolute path with no
  // NUL byte: "/tmp/a.txt" gives a URL, "tmp/a.txt" gives none.
  if (key.starts_with('/') && key.find('\0') == std::string::npos) {
    return URL::fileURL(key);
  }
  return std::nullopt;
}

std::expected<std::uint64_t, std::string>
removeFoundFile(const URL& file, Removal removal,
                const std::optional<platform::FileReader>& reachFor,
                const platform::FoundContentCheck& content) {
  const auto removed = platform::Platform::current().fileSystem->removeFound(
      file, platform::ItemKind::regularFile,
      removal == Removal::moveToTrash ? platform::FoundRemoval::moveToTrash
                                      : platform::FoundRemoval::deletePermanently,
      reachFor, content);
  if (!removed) {
    // Three platform codes get their own wording; any other error falls back to its system
    // message.
    if (removed.error() == platform::FileSystemErrc::kindChanged) {
      return std::unexpected{"it is no longer a regular file"};
    }
    if (removed.error() == platform::FileSystemErrc::contentRefused) {
      return std::unexpected{"its content is no longer what was found"};
    }
    if (removed.error() == std::errc::operation_canceled) {
      return std::unexpected{"the purge was cancelled while its content was read"};
    }
    return std::unexpected{removed.error().message()};
  }
  return removed->bytes;
}

} // namespace lmr
