/*
 * Maps each sub-group name to the kind of its cleaner and a deferred builder for it. Each builder
 * captures by value the user name or search roots it needs, so a binding outlives the caller's
 * strings and builds nothing until called. User-folder cleaners go through ofUser, which refuses
 * an empty user. The localisation, applications and memory cleaners take the user name unchecked.
 */
#include "scan/SanitizerBinding.h"

#include "foundation/DirectoryManager.h"
#include "foundation/QLog.h"
#include "sanitizers/AppsLangsSanitizer.h"
#include "sanitizers/AppsSanitizer.h"
#include "sanitizers/BigFilesSanitizer.h"
#include "sanitizers/DuplicateSanitizer.h"
#include "sanitizers/FolderSanitizers.h"
#include "sanitizers/MemorySanitizer.h"
#include "sanitizers/SystemLangsSanitizer.h"
#include "sanitizers/TrashBinSanitizer.h"

#include <string_view>
#include <utility>
#include <vector>

namespace lmr {

namespace {

using Name = IPCShared::ScanSubGroupName;

// Every binding made here is of the folders kind; only the builder differs.
SanitizerBinding folders(std::function<std::shared_ptr<Sanitizer>()> build) {
  return {SanitizerKind::folders, std::move(build)};
}

// The cleaners of a user's own folders; there is none without a user.
template <class Cleaner> std::optional<SanitizerBinding> ofUser(const std::string& userName) {
  if (userName.empty()) {
    return std::nullopt;
  }
  // The name is copied into the builder, so it stays valid after the caller's string is gone;
  // Cleaner::make runs only when the builder is called.
  return folders([userName]() -> std::shared_ptr<Sanitizer> { return Cleaner::make(userName); });
}

// An empty or relative path yields no roots at all, so the search has nothing to walk rather than
// the working folder; an absolute path becomes the sole root.
std::vector<URL> searchRoots(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    return {};
  }
  return {URL::fileURL(path, true)};
}

} // namespace

std::optional<SanitizerBinding> sanitizerBinding(Name name, const std::string& userName,
                                                 const std::string& path) {
  switch (name) {
  case Name::systemCache:
    return folders(
        [] { return std::make_shared<SystemCacheSanitizer>(DirectoryManager::systemCache()); });
  case Name::systemLog:
    return folders(
        [] { return std::make_shared<SystemLogsSanitizer>(DirectoryManager::systemLogs()); });
  case Name::userCache:
    return ofUser<UserCacheSanitizer>(userName);
  case Name::userLog:
    return ofUser<UserLogsSanitizer>(userName);
  // Development junk has no cleaner here: the caller gets none, with the log line.
  case Name::develJunk:
    QLog("Can't set sanitizer. Name is invalid.");
    return std::nullopt;
  case Name::mailAttachments:
    return ofUser<MailDownloadsSanitizer>(userName);
  case Name::photosCache:
    return ofUser<PhotosCacheSanitizer>(userName);
  case Name::trashBin:
    return ofUser<TrashBinSanitizer>(userName);
  case Name::temporaryFiles:
    return ofUser<TempFilesSanitizer>(userName);
  case Name::appsLeftovers:
    return ofUser<AppsLeftoversSanitizer>(userName);
  case Name::i18nSystem:
    return SanitizerBinding{SanitizerKind::languages, [userName] {
                              return std::make_shared<SystemLangsSanitizer>(userName);
                            }};
  case Name::i18nApps:
    return SanitizerBinding{SanitizerKind::languages,
                            [userName] { return std::make_shared<AppsLangsSanitizer>(userName); }};
  case Name::applications:
    return SanitizerBinding{SanitizerKind::applications,
                            [userName] { return std::make_shared<AppsSanitizer>(userName); }};
  case Name::memory:
    return SanitizerBinding{SanitizerKind::memory,
                            [] { return std::make_shared<MemorySanitizer>(); }};
  case Name::duplicates:
    // The roots are computed when the binding is made and copied into every cleaner it builds.
    return SanitizerBinding{SanitizerKind::duplicates, [roots = searchRoots(path)] {
                              return std::make_shared<DuplicateSanitizer>(roots);
                            }};
  case Name::bigFiles:
    return SanitizerBinding{SanitizerKind::bigFiles, [roots = searchRoots(path)] {
                              return std::make_shared<BigFilesSanitizer>(roots);
                            }};
  }
  // Reached only for a value outside the enumerators, since each case returns.
  return std::nullopt;
}

} // namespace lmr
