#include "daemon/UninstallLMR.h"

#include "foundation/QLog.h"
#include "platform/Accounts.h"
#include "platform/Bundle.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/FileSystemRoot.h"
#include "platform/Platform.h"
#include "platform/Processes.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace lmr {

namespace {

constexpr std::string_view kScriptName = "uninstallLMR";
constexpr std::string_view kScriptType = "sh";
// Read and execute for everyone, as the script ships; its folder lets no one but root in.
constexpr mode_t kScriptMode = 0555;
constexpr std::string_view kCopyFolderPrefix = "com.northwick.lmr.uninstall.";
constexpr std::size_t kDigestLength = 64;

// The SHA-256 the script must have: the first 64 hex digits of the daemon's own resource
// "uninstallLMR.sh.sha256" (what sha256sum prints). None when the resource is missing or
// holds no digest.
std::optional<std::string> expectedScriptDigest() {
  const std::string scriptFile = std::string(kScriptName) + "." + std::string(kScriptType);
  const auto resource = platform::Platform::current().bundle->urlForResource(scriptFile, "sha256");
  if (!resource) {
    return std::nullopt;
  }
  std::ifstream file(resource->path());
  std::string digest;
  if (!(file >> digest) || digest.size() < kDigestLength) {
    return std::nullopt;
  }
  digest.resize(kDigestLength);
  if (!std::all_of(digest.begin(), digest.end(),
                   [](unsigned char c) { return std::isxdigit(c); })) {
    return std::nullopt;
  }
  std::transform(digest.begin(), digest.end(), digest.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return digest;
}

// Whether the uid may have installed the product: root, the daemon's own user, or a member of
// the administrators' group, whom the peer rules trust as well.
bool isInstallingUser(uid_t uid) {
  if (uid == 0 || uid == ::geteuid()) {
    return true;
  }
  const platform::Accounts& accounts = *platform::Platform::current().accounts;
  const std::optional<platform::Account> account = accounts.userWithID(uid);
  return account && accounts.isAdministrator(*account);
}

} // namespace

UninstallLMR::UninstallLMR(URL applicationLocation)
    : applicationLocation_(std::move(applicationLocation)) {}

void UninstallLMR::run() {
  QLog("run uninstaller");
  const platform::FileSystem& fileSystem = *platform::Platform::current().fileSystem;
  // The bundle is installed by root, by an administrator (who copies it into the Applications
  // folder) or by the user a daemon of a normal user runs as: one of anyone else's, planted
  // where others may write and moved into their own Trash, is no request to uninstall.
  if (const auto owner = fileSystem.owner(applicationLocation_);
      !owner || !isInstallingUser(*owner)) {
    QLog("Uninstall ignored: %@ %@", applicationLocation_.path(),
         owner ? "belongs to uid " + std::to_string(*owner) +
                     ", neither root, an administrator nor the daemon's user"
               : "cannot be examined: " + owner.error().message());
    return;
  }
  const URL script =
      applicationLocation_.appendingPathComponent("Contents/Resources")
          .appendingPathComponent(std::string(kScriptName) + "." + std::string(kScriptType));
  std::optional<URL> toLaunch;
  if (fileSystem.kind(applicationLocation_) == platform::ItemKind::directory &&
      fileSystem.exists(script)) {
    toLaunch = copyUninstallFileScriptToTmpDir(script);
    if (!toLaunch) {
      QLog("Uninstall stopped: %@ stays where it is", applicationLocation_.path());
      return;
    }
  }
  if (const std::error_code error = fileSystem.removeItem(applicationLocation_)) {
    QLog("Error removing %@: %@", applicationLocation_.path(), error.message());
  }
  if (toLaunch) {
    runUninstallLMRScript(*toLaunch);
  }
}

std::optional<URL> UninstallLMR::copyUninstallFileScriptToTmpDir(const URL& script) {
  const platform::Platform& platform = platform::Platform::current();
  const auto folder = platform.fileSystem->makePrivateFolder(
      URL::fileURL(platform::FileSystemRoot::resolve("/tmp"), true), kCopyFolderPrefix);
  if (!folder) {
    QLog("Error copy uninstall script file: " + folder.error().message());
    return std::nullopt;
  }
  const URL destination = folder->appendingPathComponent(script.lastPathComponent());
  if (const std::error_code error = platform.fileSystem->copyFile(
          script, destination, kScriptMode, platform::CopySource::regularFile)) {
    QLog("Error copy uninstall script file: " + error.message());
    platform.fileSystem->removeItem(*folder);
    return std::nullopt;
  }
  const std::optional<std::string> expected = expectedScriptDigest();
  const auto actual = platform.digest->sha256(destination);
  if (!expected || !actual || *actual != *expected) {
    QLog("Uninstall script %@ refused: its SHA-256 %@ is not the expected %@", script.path(),
         actual ? *actual : std::string(platform::describe(actual.error())),
         expected ? *expected : std::string("(no digest shipped)"));
    platform.fileSystem->removeItem(*folder);
    return std::nullopt;
  }
  return destination;
}

void UninstallLMR::runUninstallLMRScript(const URL& script) {
  QLog("runUninstallLMRScript: " + script.path());
  const platform::Platform& platform = platform::Platform::current();
  // The copy's folder goes once the script has ended and been collected (and at once when it
  // could not start): nothing else ever uses it.
  const URL folder = script.deletingLastPathComponent();
  auto removeCopy = [fileSystem = platform.fileSystem, folder](int) {
    if (const std::error_code error = fileSystem->removeItem(folder)) {
      QLog("Error removing %@: %@", folder.path(), error.message());
    }
  };
  if (const auto started = platform.processes->launch({script.path()}, removeCopy); !started) {
    QLog("Uninstall script could not be started: %@", started.error().message());
    removeCopy(0);
  }
}

} // namespace lmr
