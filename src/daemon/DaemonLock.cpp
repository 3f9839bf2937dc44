/*
 * Takes the single-daemon lock. It prepares the socket folder, opens or creates the lock file
 * there, and takes an exclusive flock without waiting. The descriptor is then moved into the
 * DaemonLock, so the lock lasts as long as that object.
 */
#include "daemon/DaemonLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace lmr {

namespace {

constexpr mode_t kLockFileMode = 0600;

} // namespace

std::expected<DaemonLock, DaemonLock::Failure> DaemonLock::take(const SocketLocation& location) {
  if (auto prepared = location.prepareFolder(); !prepared) {
    return std::unexpected(Failure{false, prepared.error()});
  }
  const std::string path = location.folder() + "/" + std::string(fileName);
  platform::UniqueFd file(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode));
  if (!file) {
    return std::unexpected(Failure{false, path + ": " + std::strerror(errno)});
  }
  // An interrupted flock is retried. EWOULDBLOCK means another process holds the lock, reported
  // with heldByAnother set and only the path.
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return std::unexpected(Failure{true, path});
    }
    if (errno != EINTR) {
      return std::unexpected(Failure{false, path + ": " + std::strerror(errno)});
    }
  }
  return DaemonLock(std::move(file));
}

} // namespace lmr
