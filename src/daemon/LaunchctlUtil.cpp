/*
 * Installs, loads, unloads and removes launchd job files in the LaunchDaemons folder of the local
 * library. Every path is rebuilt from systemWideDaemonsDirectory() and the job file name, with the
 * plist extension added when missing. Loading and unloading go through runLaunchctl(), and file
 * work goes through the platform file system. addSystemWideDaemon() registers the job (copy it,
 * then give the copy to root) and loads only the installed copy, while slaySystemWideDaemon()
 * unloads the job before unregistering it.
 */
#include "daemon/LaunchctlUtil.h"

#include "daemon/BashCommand.h"
#include "daemon/FileManager.h"
#include "foundation/QLog.h"
#include "platform/Accounts.h"
#include "platform/FileSystem.h"
#include "platform/FileSystemRoot.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "platform/SearchPaths.h"

#include <string>
#include <vector>

namespace lmr {

namespace {

// An installed job file: launchd refuses one that anyone but root may change.
constexpr mode_t kJobFileMode = 0644;
// The LaunchDaemons folder, when the daemon has to make it (a fresh root, or Linux's "/").
constexpr mode_t kJobFolderMode = 0755;
// The account, looked up by name, that owns every installed job file.
constexpr std::string_view kJobFileOwner = "root";

// Runs launchctl with `arguments` and waits for it; what it says and how it ends is not used.
void runLaunchctl(std::vector<std::string> arguments) {
  // The program may be given as several words; the caller's arguments are appended after them.
  std::vector<std::string> argv = BashCommandPrograms::current().of(BashCommand::launchctl);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Only a failure to start is logged; launchctl's exit status and output are not looked at.
  if (const auto ran = platform::Platform::current().processes->run(argv); !ran) {
    QLog("%@ could not be started: %@", argv.empty() ? std::string() : argv.front(),
         ran.error().message());
  }
}

// Gives the installed copy to root.
std::error_code giveToRoot(const URL& file) {
  const platform::Platform& platform = platform::Platform::current();
  const auto root = platform.accounts->userNamed(kJobFileOwner);
  // With no such account this gives invalid_argument, which registerSystemWideDaemon handles like
  // a failed change of owner: the copy is removed.
  if (!root) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  return platform.fileSystem->setOwner(file, root->uid, root->gid);
}

} // namespace

URL LaunchctlUtil::systemWideDaemonsDirectory() {
  const auto libraries = platform::Platform::current().searchPaths->urls(
      platform::SearchPathDirectory::library, platform::localDomainMask);
  // Without a local-domain library, "/Library" under the file system root is used.
  const URL library = libraries.empty()
                          ? URL::fileURL(platform::FileSystemRoot::resolve("/Library"), true)
                          : libraries.front();
  return library.appendingPathComponent("LaunchDaemons", true);
}

void LaunchctlUtil::slaySystemWideDaemon(std::string_view plistName) {
  QLog(std::string());
  // Unload goes first because launchctl is handed the job file's path, which unregister then
  // deletes.
  unloadSystemWideDaemon(plistName);
  unregisterSystemWideDaemon(plistName);
}

void LaunchctlUtil::unloadSystemWideDaemon(std::string_view plistName) {
  QLog(std::string());
  const URL file = systemWideDaemonsDirectory().appendingPathComponent(
      FileManager::addPlistExtensionIfNeeded(plistName));
  runLaunchctl({"unload", file.path()});
}

void LaunchctlUtil::unregisterSystemWideDaemon(std::string_view plistName) {
  QLog(std::string());
  const URL file = systemWideDaemonsDirectory().appendingPathComponent(
      FileManager::addPlistExtensionIfNeeded(plistName));
  const platform::FileSystem& fileSystem = *platform::Platform::current().fileSystem;
  // A missing file is logged and is not treated as an error.
  if (!fileSystem.exists(file)) {
    QLog("Configuration file " + std::string(plistName) + " doesn't exist in search location " +
         file.absoluteString());
    return;
  }
  if (const std::error_code error = fileSystem.removeItem(file)) {
    QLog("System-wide daemon unregistering failed. Reason: " + error.message());
  }
}

std::optional<URL>
LaunchctlUtil::registerSystemWideDaemon(const std::optional<URL>& configurationFileLocation) {
  QLog(std::string());
  if (!configurationFileLocation) {
    QLog("System-wide daemon registration failed. Configuration file path not retrieved");
    return std::nullopt;
  }
  const URL folder = systemWideDaemonsDirectory();
  const URL destination =
      folder.appendingPathComponent(configurationFileLocation->lastPathComponent());
  const platform::FileSystem& fileSystem = *platform::Platform::current().fileSystem;
  // The failure names the path where it was met: the folder when it cannot be made.
  URL failed = folder;
  std::error_code error = fileSystem.makeFolders(folder, kJobFolderMode);
  if (!error) {
    failed = destination;
    error = fileSystem.copyFile(*configurationFileLocation, destination, kJobFileMode,
                                platform::CopySource::protectedFile);
  }
  if (!error) {
    error = giveToRoot(destination);
    if (error) {
      // A copy left behind would count as installed at every later start and never be loaded.
      fileSystem.removeItem(destination);
    }
  }
  if (error) {
    QLog("System-wide daemon registration failed. Reason: %@: %@", failed.path(), error.message());
    return std::nullopt;
  }
  return destination;
}

void LaunchctlUtil::loadSystemWideDaemon(const URL& configurationFileLocation) {
  QLog("url: " + configurationFileLocation.path());
  // A missing file is logged and launchctl is not run.
  if (!platform::Platform::current().fileSystem->exists(configurationFileLocation)) {
    QLog("Loading system-wide daemon failed.\nConfiguration plist file wasn't found in expected "
         "location " +
         configurationFileLocation.absoluteString() + ".");
    return;
  }
  runLaunchctl({"load", configurationFileLocation.path()});
}

void LaunchctlUtil::addSystemWideDaemon(const URL& configurationFileLocation) {
  QLog("path: " + configurationFileLocation.path());
  // Loads only when registration returned a URL, and loads the installed copy, not the source
  // file.
  if (const auto installed = registerSystemWideDaemon(configurationFileLocation)) {
    loadSystemWideDaemon(*installed);
  }
}

} // namespace lmr
