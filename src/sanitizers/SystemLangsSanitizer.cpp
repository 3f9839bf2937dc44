/*
 * Builds the localisation cleaner for the machine's Library folders. libraryFolders gathers the
 * local-domain, system-domain and named user's library folders, in that order, as the root
 * folders. langs runs the shared language walk with a filter that keeps only items the file system
 * reports deletable.
 */
#include "sanitizers/SystemLangsSanitizer.h"

#include "foundation/DirectoryManager.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/SearchPaths.h"

namespace lmr {

namespace {

std::vector<URL> libraryFolders(const std::string& userName) {
  using platform::SearchPathDirectory;
  const auto& searchPaths = *platform::Platform::current().searchPaths;
  std::vector<URL> dirs = searchPaths.urls(SearchPathDirectory::library, platform::localDomainMask);
  for (URL& url : searchPaths.urls(SearchPathDirectory::library, platform::systemDomainMask)) {
    dirs.push_back(std::move(url));
  }
  for (URL& url : DirectoryManager::usersDomainMask(SearchPathDirectory::library, userName)) {
    dirs.push_back(std::move(url));
  }
  return dirs;
}

} // namespace

// The base class is built before the member, so libraryFolders reads the name before it is moved
// into userName.
SystemLangsSanitizer::SystemLangsSanitizer(std::string userName)
    : LanguageSanitizer(libraryFolders(userName)), userName(std::move(userName)) {}

Findings<LanguageSet> SystemLangsSanitizer::langs(const WorkItemPointer& dispatchWorkItem,
                                                  const std::vector<std::string>& excludeLangs) {
  const auto& fileSystem = *platform::Platform::current().fileSystem;
  return walkLanguages(dispatchWorkItem, excludeLangs,
                       [&fileSystem](const URL& url) { return fileSystem.isDeletableFile(url); });
}

} // namespace lmr
