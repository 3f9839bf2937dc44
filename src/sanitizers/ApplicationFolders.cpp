/*
 * Builds the list of application folders: the platform's local-domain application paths first,
 * then the user's from DirectoryManager, each appended in the order its source gives them.
 */
#include "sanitizers/ApplicationFolders.h"

#include "foundation/DirectoryManager.h"
#include "platform/Platform.h"
#include "platform/SearchPaths.h"

namespace lmr {

std::vector<URL> applicationFolders(const std::string& userName) {
  using platform::SearchPathDirectory;
  std::vector<URL> dirs = platform::Platform::current().searchPaths->urls(
      SearchPathDirectory::allApplications, platform::localDomainMask);
  for (URL& url :
       DirectoryManager::usersDomainMask(SearchPathDirectory::allApplications, userName)) {
    dirs.push_back(std::move(url));
  }
  return dirs;
}

} // namespace lmr
