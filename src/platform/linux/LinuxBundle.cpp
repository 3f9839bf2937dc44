/*
 * Finds a program's resource bundle on disk. ofRunningProgram splits the /proc/self/exe link into
 * the program name and its folder, and bundleURL tries candidate folders in order, taking the
 * first one that holds a Contents folder.
 */
#include "platform/linux/LinuxBundle.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lmr::platform {

namespace {

bool hasContentsFolder(const std::string& folder) {
  struct stat status {};
  return stat((folder + "/Contents").c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string parentFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {};
  }
  // "/prog" gives "/", and a path without a slash gives an empty folder.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  // This avoids a doubled slash, and an empty folder leaves the bare name.
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Where the installation puts the bundle of a program installed in `executableFolder`.
std::string installedBundle(const std::string& executableFolder, const std::string& programName) {
  // lexically_normal folds the relative part in: with ../share/LMR, a folder of /usr/bin gives
  // /usr/share/LMR/P.app.
  return (std::filesystem::path(executableFolder) / LMR_BUNDLES_FROM_PROGRAMS /
          (programName + ".app"))
      .lexically_normal()
      .string();
}

} // namespace

LinuxBundle::LinuxBundle(std::string programName, std::string executableFolder)
    : programName_(std::move(programName)), executableFolder_(std::move(executableFolder)) {}

LinuxBundle LinuxBundle::ofRunningProgram() {
  std::array<char, 4096> buffer{};
  // readlink adds no NUL, so one byte is kept spare. On failure the empty program name makes
  // bundleURL give none.
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) {
    return LinuxBundle({}, {});
  }
  const std::string executable(buffer.data(), static_cast<std::size_t>(length));
  return LinuxBundle(executable.substr(executable.rfind('/') + 1), parentFolder(executable));
}

std::optional<URL> LinuxBundle::bundleURL() const {
  if (programName_.empty()) {
    return std::nullopt;
  }
  std::vector<std::string> candidates;
  // An empty LMR_BUNDLE_DIR counts as unset.
  if (const char* folder = std::getenv("LMR_BUNDLE_DIR"); folder != nullptr && *folder) {
    candidates = {joined(folder, programName_ + ".app"), joined(folder, programName_)};
  } else if (!executableFolder_.empty()) {
    candidates = {joined(executableFolder_, programName_ + ".app"),
                  installedBundle(executableFolder_, programName_)};
  }
  for (const std::string& candidate : candidates) {
    // A candidate that is missing, or that has no Contents folder, is skipped.
    if (hasContentsFolder(candidate)) {
      return URL::fileURL(candidate, true);
    }
  }
  return std::nullopt;
}

} // namespace lmr::platform
