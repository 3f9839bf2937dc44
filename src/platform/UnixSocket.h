#pragma once

#include "platform/SocketDescriptor.h"
#include <expected>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace lmr::platform {

// A failed socket call: the errno value, or notConnectedCode once the socket has been closed on
// our side or the peer has gone.
struct SocketError {
  static constexpr int notConnectedCode = -9996;

  int code = 0;
  std::optional<std::string> reason;

  static SocketError notConnected() { return SocketError{notConnectedCode, std::nullopt}; }
  static SocketError fromErrno(int error);

  std::string description() const;
  bool operator==(const SocketError&) const = default;
};

// Who is at the other end, as the kernel saw it when the connection was made.
struct PeerCredentials {
  uid_t uid = 0;
  gid_t gid = 0;
  pid_t pid = 0;
};

struct ReadResult {
  // Bytes appended to the buffer; 0 without an error when the peer has closed.
  std::size_t count = 0;
  std::optional<SocketError> error;
};

class UnixSocket;
class UnixListener;

using SocketResult = std::expected<std::shared_ptr<UnixSocket>, SocketError>;
using SocketPairResult =
    std::expected<std::pair<std::shared_ptr<UnixSocket>, std::shared_ptr<UnixSocket>>, SocketError>;
using ListenResult = std::expected<std::shared_ptr<UnixListener>, SocketError>;

// A connected Unix-domain stream socket. Reading and writing may run on different threads at the
// same time; close() may come from any thread and wakes a blocked read or write.
class UnixSocket {
public:
  // Most bytes one read() takes, so that one client cannot make a single read grow without end.
  static constexpr std::size_t maxReadBytes = 1024 * 1024;

  // Takes ownership of a connected descriptor and records the peer's credentials.
  explicit UnixSocket(int fd);
  UnixSocket(const UnixSocket&) = delete;
  UnixSocket& operator=(const UnixSocket&) = delete;

  static SocketPairResult socketPair();
  static SocketResult connectTo(const std::string& path);
  // A stream socket that is not connected yet: a client's placeholder until it connects.
  static SocketResult unconnected();

  // Blocks until at least one byte has arrived or the peer has closed, then appends every byte
  // available at that moment (at most maxReadBytes).
  ReadResult read(std::string& buffer);
  // Writes every byte; a peer that has gone yields an error, never SIGPIPE.
  std::optional<SocketError> writeAll(std::string_view bytes);
  // Writes what fits without waiting and says how many bytes that was (0 when there was no
  // room); a peer that has gone yields an error, never SIGPIPE.
  std::expected<std::size_t, SocketError> trySend(std::string_view bytes);
  // Bounds how long one send may wait for room: a peer that stops reading then makes
  // writeAll() fail (EAGAIN) instead of blocking its writer for ever, and whenWritable() report
  // the same error.
  std::optional<SocketError> setSendTimeout(std::chrono::milliseconds timeout);
  // Calls `then` once the socket has room for a write (or has been shut down or has failed, which
  // the next write reports), with no error; or with EAGAIN once the send timeout has passed
  // without room. One thread of the process waits for every such socket, so a writer whose peer
  // does not read holds no thread of its own. `then` runs on that thread: it must be short.
  using WritableHandler = std::function<void(std::optional<SocketError>)>;
  static void whenWritable(std::shared_ptr<UnixSocket> socket, WritableHandler then);
  // Ends both directions without releasing the descriptor: a blocked read returns 0.
  void shutdown();
  // Releases the descriptor once no read or write is using it; later calls fail as not
  // connected.
  void close();

  const std::optional<PeerCredentials>& peerCredentials() const { return peerCredentials_; }
  // Whether the peer runs as one of `trusted`: a client checks this before it reads a byte from a
  // socket file that another user could have put in the server's place. The error says whom the
  // socket is served by ("uid 1000", "an unknown uid").
  std::expected<void, std::string> servedByOneOf(std::span<const uid_t> trusted) const;

private:
  SocketDescriptor descriptor_;
  std::optional<PeerCredentials> peerCredentials_;
  // The send timeout in milliseconds; 0 while there is none.
  std::atomic<std::int64_t> sendTimeoutMs_{0};
};

// A listening Unix-domain stream socket bound to a path. The caller owns the socket file: the
// listener neither removes an existing file before binding nor the bound one afterwards.
class UnixListener {
public:
  explicit UnixListener(int fd, std::string path) : descriptor_(fd), path_(std::move(path)) {}
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  static ListenResult listen(const std::string& path, int backlog);
  // The same in two steps: the socket file is at `path` once bound, and no client can connect
  // before listen(), so the file can be given the mode its clients need before the first one
  // tries (a connect in between would be refused for the mode the file was made with).
  static ListenResult bind(const std::string& path);
  std::optional<SocketError> listen(int backlog);

  // Blocks until a client connects; fails as not connected once the listener is closed.
  SocketResult accept();
  // Wakes a blocked accept() and releases the descriptor.
  void close();

  const std::string& path() const { return path_; }

private:
  SocketDescriptor descriptor_;
  std::string path_;
};

} // namespace lmr::platform
