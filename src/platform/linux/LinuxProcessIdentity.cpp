/*
 * Reads the effective user's login name and the running executable's file name once, at
 * construction, and builds the home folder from the login name; isMainThread() compares the
 * calling thread's id with the process id.
 */
#include "platform/linux/LinuxProcessIdentity.h"

#include "platform/FileSystemRoot.h"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace lmr::platform {

namespace {

std::string passwdName(uid_t uid) {
  std::vector<char> buffer(1024);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  // getpwuid_r reports ERANGE when the buffer is too small; the buffer doubles from 1024 bytes and
  // the retries stop once it reaches 1 MiB.
  while ((error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1U << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr || found->pw_name == nullptr || *found->pw_name == '\0') {
    // An account without a name (a container's bare uid) is still someone: name it by number.
    return std::to_string(uid);
  }
  return found->pw_name;
}

std::string executableName() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // A failed read, or one that fills the whole buffer and so may be cut short, falls back to the
  // short invocation name.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
    return program_invocation_short_name;
  }
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  // The kernel marks an executable replaced on disk (an update under way) this way.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  // With no slash, rfind gives npos and npos + 1 wraps to 0, keeping the whole path.
  return path.substr(path.rfind('/') + 1);
}

} // namespace

LinuxProcessIdentity::LinuxProcessIdentity() : processName_(executableName()) {
  const char* named = std::getenv("LMR_LOGIN_NAME");
  loginName_ = (named != nullptr && *named != '\0') ? std::string(named) : passwdName(geteuid());
}

URL LinuxProcessIdentity::homeDirectory() const {
  if (loginName_ == "root") {
    return URL::fileURL(FileSystemRoot::resolve("/var/root"), true);
  }
  return URL::fileURL(FileSystemRoot::resolve("/Users"), true)
      .appendingPathComponent(loginName_, true);
}

bool isMainThread() {
  return gettid() == getpid();
}

} // namespace lmr::platform
