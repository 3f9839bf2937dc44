/*
 * Builds the daemon socket's path once, from the platform's search paths or, when they give none,
 * a fixed folder resolved under the file-system root.
 */
#include "foundation/UnixSocketIPCServerConstant.h"

#include "platform/FileSystemRoot.h"
#include "platform/Platform.h"
#include "platform/SearchPaths.h"

namespace lmr::UnixSocketIPCServerConstant {

const std::string& Path() {
  static const std::string path = [] {
    using namespace platform;
    const auto folders = Platform::current().searchPaths->urls(
        SearchPathDirectory::applicationSupport, localDomainMask);
    // The first local-domain Application Support folder is used when any is reported.
    const URL base =
        folders.empty()
            ? URL::fileURL(FileSystemRoot::resolve("/Library/Application Support"), true)
            : folders.front();
    // The first component is appended as a directory, so the socket file lands inside it.
    return base.appendingPathComponent("com.northwick.lmr/", true)
        .appendingPathComponent("com.northwick.lmr.socket")
        .path();
  }();
  return path;
}

} // namespace lmr::UnixSocketIPCServerConstant
