/*
 * Wraps Unix-domain stream sockets. Connecting, pairing, binding and accepting make UnixSocket or
 * UnixListener objects around a SocketDescriptor, and each read, write and option call first takes
 * a use of that descriptor, so that a concurrent close() cannot pull the number away mid-call. A
 * call made after close reports notConnected. Peer credentials are read when a socket is made or
 * connected and are checked later by servedByOneOf. Blocking writes obey the send timeout, while
 * trySend never waits.
 */
#include "platform/UnixSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace lmr::platform {

namespace {

// One recv's worth; read() keeps taking further full chunks without waiting until maxReadBytes is
// reached.
constexpr std::size_t readChunk = 64 * 1024;

// SO_PEERCRED reports the peer's uid, gid and pid as they were when the connection was made. A
// failing query leaves the credentials unknown, which servedByOneOf refuses.
std::optional<PeerCredentials> credentialsOf(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.uid, credentials.gid, credentials.pid};
}

// Fills an address for a file-system path. A path that does not fit, or that holds a NUL (which
// would silently cut it short or reach the abstract namespace), is refused.
std::optional<SocketError> makeAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.find('\0') != std::string::npos) {
    return SocketError{EINVAL, "invalid socket path"};
  }
  // The >= keeps room for a terminating NUL, which the zeroed address supplies after the copy.
  if (path.size() >= sizeof(address.sun_path)) {
    return SocketError::fromErrno(ENAMETOOLONG);
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return std::nullopt;
}

int newStreamSocket() {
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

} // namespace

SocketError SocketError::fromErrno(int error) {
  return SocketError{error, std::string(std::strerror(error))};
}

// A given reason wins, then the not-connected code, then the system text. The code follows in
// parentheses, so ENOENT reads as "No such file or directory (2)".
std::string SocketError::description() const {
  std::string text;
  if (reason) {
    text = *reason;
  } else if (code == notConnectedCode) {
    text = "not connected";
  } else {
    text = std::strerror(code);
  }
  return text + " (" + std::to_string(code) + ")";
}

// Takes ownership of `fd`. Credentials are read here for sockets that are already connected, such
// as accepted or paired ones.
UnixSocket::UnixSocket(int fd) : descriptor_(fd), peerCredentials_(credentialsOf(fd)) {}

SocketPairResult UnixSocket::socketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return std::unexpected{SocketError::fromErrno(errno)};
  }
  return std::pair{std::make_shared<UnixSocket>(fds[0]), std::make_shared<UnixSocket>(fds[1])};
}

SocketResult UnixSocket::connectTo(const std::string& path) {
  sockaddr_un address;
  if (auto error = makeAddress(path, address)) {
    return std::unexpected{*error};
  }
  const int fd = newStreamSocket();
  if (fd < 0) {
    return std::unexpected{SocketError::fromErrno(errno)};
  }
  // Owned from here on, so that every failure below releases it.
  auto socket = std::make_shared<UnixSocket>(fd);
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return std::unexpected{SocketError::fromErrno(errno)};
  }
  // Read again now: the constructor ran before the connection existed, so it could not get the
  // peer's credentials.
  socket->peerCredentials_ = credentialsOf(fd);
  return socket;
}

SocketResult UnixSocket::unconnected() {
  const int fd = newStreamSocket();
  if (fd < 0) {
    return std::unexpected{SocketError::fromErrno(errno)};
  }
  return std::make_shared<UnixSocket>(fd);
}

ReadResult UnixSocket::read(std::string& buffer) {
  auto use = descriptor_.use();
  if (!use) {
    return {0, SocketError::notConnected()};
  }
  // Received into a scratch area and appended, so that the buffer never grows (and is never
  // zero-filled) by more than what arrived.
  thread_local std::unique_ptr<char[]> scratch(new char[readChunk]);
  ssize_t received;
  do {
    received = ::recv(use.fd(), scratch.get(), readChunk, 0);
  } while (received < 0 && errno == EINTR);
  // Zero means the peer closed its end, which is reported as an empty result without an error.
  if (received <= 0) {
    return received == 0 ? ReadResult{} : ReadResult{0, SocketError::fromErrno(errno)};
  }
  buffer.append(scratch.get(), static_cast<std::size_t>(received));
  std::size_t total = static_cast<std::size_t>(received);
  // A stream socket hands over everything queued that fits, so only a full chunk can have more
  // behind it. Take that without waiting; a close or an error seen here is left for the next
  // read to report, after these bytes have been handled.
  while (received == static_cast<ssize_t>(readChunk) && total < maxReadBytes) {
    // Room shrinks so that the total never passes maxReadBytes. Once room is less than a chunk,
    // the recv cannot return a full chunk, so the loop ends after it.
    const std::size_t room = std::min(readChunk, maxReadBytes - total);
    received = ::recv(use.fd(), scratch.get(), room, MSG_DONTWAIT);
    if (received > 0) {
      buffer.append(scratch.get(), static_cast<std::size_t>(received));
      total += static_cast<std::size_t>(received);
    } else if (received < 0 && errno == EINTR) {
      // An interrupted recv counts as a full chunk, so the loop tries again; EAGAIN, an error or
      // the end of the stream ends it.
      received = static_cast<ssize_t>(readChunk);
    }
  }
  return {total, std::nullopt};
}

// Blocks until every byte is sent. A send timeout set by setSendTimeout makes a stalled send fail
// with EAGAIN, and MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
std::optional<SocketError> UnixSocket::writeAll(std::string_view bytes) {
  auto use = descriptor_.use();
  if (!use) {
    return SocketError::notConnected();
  }
  while (!bytes.empty()) {
    const ssize_t sent = ::send(use.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      return SocketError::fromErrno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return std::nullopt;
}

// Sends what fits without waiting and returns how much went; a short count, down to zero, means
// the socket's buffer filled.
std::expected<std::size_t, SocketError> UnixSocket::trySend(std::string_view bytes) {
  auto use = descriptor_.use();
  if (!use) {
    return std::unexpected{SocketError::notConnected()};
  }
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t sent =
        ::send(use.fd(), bytes.data() + total, bytes.size() - total, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      }
      return std::unexpected{SocketError::fromErrno(errno)};
    }
    total += static_cast<std::size_t>(sent);
  }
  return total;
}

std::expected<void, std::string> UnixSocket::servedByOneOf(std::span<const uid_t> trusted) const {
  if (!peerCredentials_) {
    return std::unexpected(std::string("an unknown uid"));
  }
  // The error text names the peer's uid for the caller's message.
  if (std::find(trusted.begin(), trusted.end(), peerCredentials_->uid) == trusted.end()) {
    return std::unexpected("uid " + std::to_string(peerCredentials_->uid));
  }
  return {};
}

std::optional<SocketError> UnixSocket::setSendTimeout(std::chrono::milliseconds timeout) {
  auto use = descriptor_.use();
  if (!use) {
    return SocketError::notConnected();
  }
  // Split into whole seconds and the remaining microseconds: 1500 ms becomes 1 s and 500000 µs.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timeval value{static_cast<time_t>(seconds.count()),
                      static_cast<suseconds_t>((timeout - seconds).count() * 1000)};
  if (::setsockopt(use.fd(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) != 0) {
    return SocketError::fromErrno(errno);
  }
  // Stored only after the kernel accepted it; whenWritable reads it to set the deadline of a wait
  // for room.
  sendTimeoutMs_.store(timeout.count(), std::memory_order_relaxed);
  return std::nullopt;
}

void UnixSocket::shutdown() {
  descriptor_.shutdown();
}

void UnixSocket::close() {
  descriptor_.close();
}

ListenResult UnixListener::listen(const std::string& path, int backlog) {
  ListenResult bound = bind(path);
  if (bound) {
    // A failed listen drops the bound listener and reports the error.
    if (auto error = (*bound)->listen(backlog)) {
      return std::unexpected{*error};
    }
  }
  return bound;
}

ListenResult UnixListener::bind(const std::string& path) {
  sockaddr_un address;
  if (auto error = makeAddress(path, address)) {
    return std::unexpected{*error};
  }
  const int fd = newStreamSocket();
  if (fd < 0) {
    return std::unexpected{SocketError::fromErrno(errno)};
  }
  // Made before bind so that the descriptor has an owner on the failing path too.
  auto listener = std::make_shared<UnixListener>(fd, path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return std::unexpected{SocketError::fromErrno(errno)};
  }
  return listener;
}

std::optional<SocketError> UnixListener::listen(int backlog) {
  auto use = descriptor_.use();
  if (!use) {
    return SocketError::notConnected();
  }
  if (::listen(use.fd(), backlog) != 0) {
    return SocketError::fromErrno(errno);
  }
  return std::nullopt;
}

SocketResult UnixListener::accept() {
  auto use = descriptor_.use();
  if (!use) {
    return std::unexpected{SocketError::notConnected()};
  }
  int fd;
  do {
    fd = ::accept4(use.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (fd < 0) {
    // A listener closed while accept() was blocked reports EINVAL; say what happened instead.
    return std::unexpected{errno == EINVAL ? SocketError::notConnected()
                                           : SocketError::fromErrno(errno)};
  }
  return std::make_shared<UnixSocket>(fd);
}

void UnixListener::close() {
  descriptor_.close();
}

} // namespace lmr::platform
