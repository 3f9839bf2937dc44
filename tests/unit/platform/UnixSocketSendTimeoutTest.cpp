#include "platform/UnixSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>

namespace lmr::platform {
namespace {

using namespace std::chrono_literals;

// A writer whose peer never reads must get its write back as a failure once the socket buffer
// is full, instead of blocking for ever.
TEST(UnixSocketSendTimeoutTest, WriteToAPeerThatNeverReadsFailsAfterTheTimeout) {
  auto pair = UnixSocket::socketPair();
  ASSERT_TRUE(pair.has_value());
  auto [writer, silentPeer] = *pair;
  ASSERT_FALSE(writer->setSendTimeout(50ms).has_value());

  // Far more than any socket buffer holds.
  const std::string bytes(64 * 1024 * 1024, 'x');
  const std::optional<SocketError> error = writer->writeAll(bytes);

  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->code == EAGAIN || error->code == EWOULDBLOCK) << error->description();
}

// Fills the socket without waiting: what a writer meets when its peer does not read.
void fill(UnixSocket& socket) {
  const std::string bytes(1 << 20, 'x');
  for (;;) {
    const auto sent = socket.trySend(bytes);
    ASSERT_TRUE(sent.has_value()) << sent.error().description();
    if (*sent < bytes.size()) {
      return;
    }
  }
}

// What whenWritable() told its handler, once it did.
class WritableOutcome {
public:
  UnixSocket::WritableHandler handler() {
    return [this](std::optional<SocketError> error) {
      {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(error);
        called_ = true;
      }
      changed_.notify_all();
    };
  }
  // None while the handler has not been called within `limit`.
  std::optional<std::optional<SocketError>> waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return called_; })) {
      return std::nullopt;
    }
    return outcome_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool called_ = false;
  std::optional<SocketError> outcome_;
};

// A full socket is waited for without a thread of the caller's: its handler hears EAGAIN once the
// send timeout passes without room, and no error as soon as the peer makes room (or at once when
// there is room, or when the socket is shut down, which the next write reports).
TEST(UnixSocketSendTimeoutTest, AFullSocketIsWaitedForUntilItHasRoomOrTheTimeoutPasses) {
  {
    SCOPED_TRACE("the peer never reads");
    auto pair = UnixSocket::socketPair();
    ASSERT_TRUE(pair.has_value());
    ASSERT_FALSE(pair->first->setSendTimeout(100ms).has_value());
    fill(*pair->first);
    WritableOutcome outcome;
    UnixSocket::whenWritable(pair->first, outcome.handler());
    const auto heard = outcome.waitFor(10s);
    ASSERT_TRUE(heard.has_value());
    ASSERT_TRUE(heard->has_value());
    EXPECT_EQ((*heard)->code, EAGAIN);
  }
  {
    SCOPED_TRACE("the peer reads");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const auto writer = std::make_shared<UnixSocket>(fds[0]);
    ASSERT_FALSE(writer->setSendTimeout(60s).has_value());
    fill(*writer);
    WritableOutcome outcome;
    UnixSocket::whenWritable(writer, outcome.handler());
    EXPECT_FALSE(outcome.waitFor(200ms).has_value()) << "no room yet";
    char bytes[65536];
    while (::recv(fds[1], bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
    }
    const auto heard = outcome.waitFor(10s);
    ::close(fds[1]);
    ASSERT_TRUE(heard.has_value());
    EXPECT_FALSE(heard->has_value());
  }
  {
    SCOPED_TRACE("the socket is shut down while it waits");
    auto pair = UnixSocket::socketPair();
    ASSERT_TRUE(pair.has_value());
    fill(*pair->first);
    WritableOutcome outcome;
    UnixSocket::whenWritable(pair->first, outcome.handler());
    pair->first->close();
    const auto heard = outcome.waitFor(10s);
    ASSERT_TRUE(heard.has_value());
    EXPECT_FALSE(heard->has_value());
    EXPECT_FALSE(pair->first->trySend("x").has_value());
  }
  {
    SCOPED_TRACE("a closed socket");
    auto pair = UnixSocket::socketPair();
    ASSERT_TRUE(pair.has_value());
    pair->first->close();
    WritableOutcome outcome;
    UnixSocket::whenWritable(pair->first, outcome.handler());
    const auto heard = outcome.waitFor(10s);
    ASSERT_TRUE(heard.has_value());
    ASSERT_TRUE(heard->has_value());
    EXPECT_EQ((*heard)->code, SocketError::notConnectedCode);
  }
}

TEST(UnixSocketSendTimeoutTest, AClosedSocketReportsNotConnected) {
  auto pair = UnixSocket::socketPair();
  ASSERT_TRUE(pair.has_value());
  pair->first->close();

  const std::optional<SocketError> error = pair->first->setSendTimeout(1s);

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, SocketError::notConnectedCode);
}

} // namespace
} // namespace lmr::platform
