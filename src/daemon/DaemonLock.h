#pragma once

#include "daemon/SocketLocation.h"
#include "platform/UniqueFd.h"

#include <expected>
#include <string>
#include <string_view>

namespace lmr {

// One daemon per file-system root: a lock (flock) on a file of the daemon's support folder, the
// folder of its socket, held for the life of the process. A second daemon started on the same
// root finds it held and must end before it touches the socket, the agent link or the store.
class DaemonLock {
public:
  static constexpr std::string_view fileName = "LMRd.lock";

  struct Failure {
    // Another process holds the lock; otherwise `reason` says what failed.
    bool heldByAnother = false;
    std::string reason;
  };

  // Makes the socket's folder when missing (SocketLocation::prepareFolder), then opens the lock
  // file there (0600, never through a link, not passed on to the programs the daemon starts)
  // and takes the lock without waiting.
  static std::expected<DaemonLock, Failure> take(const SocketLocation& location);

private:
  explicit DaemonLock(platform::UniqueFd file) : file_(std::move(file)) {}

  platform::UniqueFd file_;
};

} // namespace lmr
