/*
 * A blocking client of a Unix stream socket. Requests go out through sendRaw(), which loops until
 * every byte is written. readMore() is the only reader: it feeds received bytes to a
 * JsonStreamSplitter and queues each whole text it returns in messages_, and receive() parses them
 * one at a time. The last failure is kept in error_, and closedByPeer_ stays set once the daemon
 * has ended the connection.
 */
#include "support/ProtocolClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace lmr::test {

ProtocolClient::ProtocolClient(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must keep room for the terminating NUL; the zeroed address supplies it after the
  // memcpy.
  if (socketPath.size() >= sizeof(address.sun_path)) {
    error_ = "socket path too long: " + socketPath;
    return;
  }
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  // SOCK_CLOEXEC keeps the descriptor from passing into a program that a forked child executes.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  // On failure the descriptor is closed and fd_ stays -1, so connected() reports false.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    error_ = std::string("connect: ") + std::strerror(errno);
    ::close(fd);
    return;
  }
  fd_ = fd;
}

ProtocolClient ProtocolClient::adopting(int connectedFd) {
  ProtocolClient client;
  client.fd_ = connectedFd;
  return client;
}

ProtocolClient::~ProtocolClient() {
  close();
}

// The moved-from client is left with -1, so only one of the two closes the descriptor.
ProtocolClient::ProtocolClient(ProtocolClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::move(other.error_)),
      splitter_(std::move(other.splitter_)), messages_(std::move(other.messages_)),
      closedByPeer_(other.closedByPeer_) {}

ProtocolClient& ProtocolClient::operator=(ProtocolClient&& other) noexcept {
  if (this != &other) {
    // The descriptor this client already holds is closed before it takes the other one's.
    close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::move(other.error_);
    splitter_ = std::move(other.splitter_);
    messages_ = std::move(other.messages_);
    closedByPeer_ = other.closedByPeer_;
  }
  return *this;
}

void ProtocolClient::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool ProtocolClient::shutdownSending() {
  if (::shutdown(fd_, SHUT_WR) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

bool ProtocolClient::send(const nlohmann::json& request) {
  return sendRaw(request.dump() + "\n");
}

bool ProtocolClient::sendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
    // the test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      // The daemon may close a connection it refuses before the first request is even sent.
      closedByPeer_ = closedByPeer_ || (sent < 0 && (errno == EPIPE || errno == ECONNRESET));
      error_ = std::string("send: ") + std::strerror(errno);
      return false;
    }
    // A partial send leaves the rest in `bytes` for the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool ProtocolClient::readMore(std::chrono::steady_clock::time_point deadline) {
  // Once the peer has closed, nothing more is read.
  if (fd_ < 0 || closedByPeer_) {
    return false;
  }
  for (;;) {
    // The time left is recomputed on each pass, so EINTR and timed-out polls never extend the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error_ = "timed out";
      return false;
    }
    pollfd wanted{fd_, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // A poll that times out loops back, and the deadline check above then reports it.
    if (ready <= 0) {
      continue;
    }
    char buffer[65536];
    const ssize_t received = ::recv(fd_, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) {
      continue;
    }
    // recv returning 0 is the daemon's orderly close.
    if (received <= 0) {
      closedByPeer_ = true;
      error_ = received == 0 ? "closed by the daemon" : std::string(std::strerror(errno));
      return false;
    }
    // A read may finish no message, one or several; true is returned either way, and receive()
    // keeps reading while the queue is empty.
    for (std::string& message :
         splitter_.append(std::string_view(buffer, static_cast<std::size_t>(received)))) {
      messages_.push_back(std::move(message));
    }
    return true;
  }
}

std::optional<nlohmann::json> ProtocolClient::receive(std::chrono::milliseconds patience) {
  // The deadline is fixed once, so every readMore() in the loop shares one patience.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (messages_.empty()) {
    if (!readMore(deadline)) {
      return std::nullopt;
    }
  }
  const std::string text = std::move(messages_.front());
  messages_.pop_front();
  // With exceptions off, bad text gives a discarded value; the text is already popped, so the next
  // call moves on to the next message.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    error_ = "not JSON: " + text;
    return std::nullopt;
  }
  return message;
}

bool ProtocolClient::waitForClose(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!closedByPeer_) {
    // A readMore() that fails because the daemon closed ends the loop with true; a timeout gives
    // false.
    if (!readMore(deadline) && !closedByPeer_) {
      return false;
    }
  }
  return true;
}

} // namespace lmr::test
