/*
 * Makes the Trash cleaner from the user's Trash folders and gates each folder's emptying on the
 * preference minTrashSizeToClean.
 */
#include "sanitizers/TrashBinSanitizer.h"

#include "foundation/DirectoryManager.h"
#include "foundation/QLog.h"

#include <algorithm>
#include <string>

namespace lmr {

std::unique_ptr<TrashBinSanitizer> TrashBinSanitizer::make(std::string_view userName) {
  if (userName.empty()) {
    return nullptr;
  }
  return std::unique_ptr<TrashBinSanitizer>(new TrashBinSanitizer(
      DirectoryManager::usersDomainMask(platform::SearchPathDirectory::trash, userName)));
}

std::uint64_t TrashBinSanitizer::purge(const URL& url) {
  if (!preferences) {
    return 0;
  }
  const auto minimum =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, preferences->minTrashSizeToClean));
  // Example: with a minimum of 1000, a Trash of exactly 1000 bytes stays, while one of 1001 bytes
  // is emptied through the base purge.
  if (const std::uint64_t total = scan().total; total <= minimum) {
    QLog("Trash left as it is: it holds " + std::to_string(total) +
         " bytes, not more than minTrashSizeToClean (" + std::to_string(minimum) + " bytes)");
    return 0;
  }
  return Sanitizer::purge(url);
}

} // namespace lmr
