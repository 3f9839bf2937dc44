#include "platform/UnixSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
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
