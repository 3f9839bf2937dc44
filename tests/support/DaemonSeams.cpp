/*
 * Points the fake application-support search path for the local domain at root's
 * "Library/Application Support". It gives the process a fake identity of root, with home var/root
 * under `root` and the name LMRd, and returns the installed search paths.
 */
#include "support/DaemonSeams.h"

#include "support/FakeProcessIdentity.h"

namespace lmr::test {

std::shared_ptr<FakeSearchPaths> actAsTheDaemonIn(ScopedPlatform& platform, const TempDir& root) {
  auto searchPaths = std::make_shared<FakeSearchPaths>();
  searchPaths->set(platform::SearchPathDirectory::applicationSupport, platform::localDomainMask,
                   {URL::fileURL(root.path("Library/Application Support"), true)});
  platform.setSearchPaths(searchPaths);
  platform.setProcessIdentity(std::make_shared<FakeProcessIdentity>(
      "root", URL::fileURL(root.path("var/root"), true), "LMRd"));
  return searchPaths;
}

} // namespace lmr::test
