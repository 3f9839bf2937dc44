/*
 * Exercises the Unix-domain socket wrapper and its listener through real socket pairs and a socket
 * file in a temporary directory. A read appends what is queued to the caller's buffer and reports
 * a count and an optional error; a count of zero with no error means the peer closed. Writes
 * report failure as an optional SocketError. After close(), every operation on the handle fails
 * with SocketError::notConnectedCode, even once its descriptor number is reused. shutdown() and
 * close() end reads and accepts blocked on other threads, and the listener tests check binding,
 * accepting, peer credentials and the errno each bad address yields.
 */
#include "platform/UnixSocket.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <unistd.h>

namespace lmr::platform {
namespace {

using namespace std::chrono_literals;

// How long a test waits for a call blocked on another thread, so that a hang fails the test
// instead of stalling the run.
constexpr auto patience = 10s;

// Named ends let structured bindings read as near and far.
struct Pair {
  std::shared_ptr<UnixSocket> near;
  std::shared_ptr<UnixSocket> far;
};

Pair makePair() {
  auto pair = UnixSocket::socketPair();
  EXPECT_TRUE(pair.has_value());
  return {pair->first, pair->second};
}

// Reads until `size` bytes have arrived or the peer closed.
std::string readAtLeast(UnixSocket& socket, std::size_t size) {
  std::string data;
  // A read can take more than the remaining count, so the result may exceed size. An error or a
  // zero count (the peer closed) ends the loop early, and callers catch that by comparing content.
  while (data.size() < size) {
    const ReadResult result = socket.read(data);
    if (result.error || result.count == 0) {
      break;
    }
  }
  return data;
}

TEST(UnixSocketTest, ReadTakesEveryByteAlreadyQueuedAndAppends) {
  auto [near, far] = makePair();
  ASSERT_FALSE(far->writeAll("abc"));
  ASSERT_FALSE(far->writeAll("def"));

  std::string buffer = "kept:";
  // Both writes are already queued, so a single read takes all six bytes and appends them after
  // "kept:".
  const ReadResult result = near->read(buffer);

  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.count, 6u);
  EXPECT_EQ(buffer, "kept:abcdef");
}

TEST(UnixSocketTest, APeerIsTrustedOnlyWhenItsUidIsListed) {
  auto [near, far] = makePair();
  const uid_t own = ::geteuid();
  const uid_t rootAndOwn[] = {0, own};
  // These are simply uids other than the process's own.
  const uid_t others[] = {own + 1, own + 2};
  EXPECT_TRUE(near->servedByOneOf(rootAndOwn));
  const auto refused = near->servedByOneOf(others);
  ASSERT_FALSE(refused);
  // A refusal names the peer's uid. An empty list refuses every peer.
  EXPECT_EQ(refused.error(), "uid " + std::to_string(own));
  EXPECT_FALSE(near->servedByOneOf({}));

  // A socket that never had a peer: nobody is trusted to serve it.
  auto unconnected = UnixSocket::unconnected();
  ASSERT_TRUE(unconnected);
  EXPECT_FALSE((*unconnected)->servedByOneOf(rootAndOwn));
}

TEST(UnixSocketTest, ReadTakesMoreThanOneChunkWhenItIsAlreadyQueued) {
  auto [near, far] = makePair();
  const std::string sent(100 * 1024, 'x');
  // 100 KiB is already queued when the read starts, so the read must keep taking bytes rather than
  // stop after one chunk.
  ASSERT_FALSE(far->writeAll(sent));

  std::string buffer;
  const ReadResult result = near->read(buffer);

  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.count, sent.size());
  EXPECT_EQ(buffer, sent);
}

TEST(UnixSocketTest, TrySendTakesWhatFitsAndNeverWaits) {
  auto [near, far] = makePair();
  const std::string large(4 * 1024 * 1024, 'y');
  // 4 MiB is larger than the socket buffer, so only part is accepted, and trySend returns that
  // count instead of waiting.
  const auto first = near->trySend(large);
  ASSERT_TRUE(first.has_value()) << first.error().description();
  EXPECT_GT(*first, 0u);
  EXPECT_LT(*first, large.size());
  // Full now: nothing more fits until the peer reads.
  const auto second = near->trySend("z");
  ASSERT_TRUE(second.has_value()) << second.error().description();
  // A full socket returns zero, not an error.
  EXPECT_EQ(*second, 0u);
  // The peer receives exactly the accepted prefix.
  EXPECT_EQ(readAtLeast(*far, *first), large.substr(0, *first));
}

TEST(UnixSocketTest, TrySendToAPeerThatLeftFailsWithoutSignal) {
  auto [near, far] = makePair();
  far->close();
  const auto sent = near->trySend("late");
  ASSERT_FALSE(sent.has_value());
  // The peer is gone, so the send fails with EPIPE and the process keeps running.
  EXPECT_EQ(sent.error().code, EPIPE);
}

TEST(UnixSocketTest, PeerCloseReadsAsZeroBytesWithoutError) {
  auto [near, far] = makePair();
  ASSERT_FALSE(far->writeAll("last"));
  far->close();

  std::string buffer;
  // Bytes queued before the close are still delivered. Only the next read returns zero, without an
  // error, and leaves the buffer as it was.
  EXPECT_EQ(near->read(buffer).count, 4u);
  const ReadResult closed = near->read(buffer);
  EXPECT_EQ(closed.count, 0u);
  EXPECT_FALSE(closed.error);
  EXPECT_EQ(buffer, "last");
}

TEST(UnixSocketTest, LargeWriteArrivesWhole) {
  auto [near, far] = makePair();
  // The payload is larger than the socket buffer, so writeAll must wait for the reader. A
  // repeating letter pattern makes misordered or dropped bytes fail the comparison.
  std::string payload(4 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<char>('a' + i % 26);
  }
  // far is captured by value, so the writing thread holds its own reference to the socket.
  auto writer = std::async(std::launch::async, [&, far = far] { return far->writeAll(payload); });

  const std::string received = readAtLeast(*near, payload.size());

  EXPECT_FALSE(writer.get());
  EXPECT_EQ(received, payload);
}

TEST(UnixSocketTest, WriteToClosedPeerFailsWithoutSignal) {
  // A SIGPIPE would end the test program here.
  auto [near, far] = makePair();
  far->close();

  const auto error = near->writeAll("reply");

  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, EPIPE);
}

TEST(UnixSocketTest, ClosedSocketFailsAsNotConnected) {
  auto [near, far] = makePair();
  near->close();
  // Closing twice is allowed. After that, both read and write fail with notConnectedCode.
  near->close();

  std::string buffer;
  const ReadResult read = near->read(buffer);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->code, SocketError::notConnectedCode);
  const auto write = near->writeAll("x");
  ASSERT_TRUE(write);
  EXPECT_EQ(write->code, SocketError::notConnectedCode);
  // The peer sees the close.
  EXPECT_EQ(far->read(buffer).count, 0u);
}

TEST(UnixSocketTest, ShutdownEndsABlockedRead) {
  auto [near, far] = makePair();
  auto reader = std::async(std::launch::async, [near = near] {
    std::string buffer;
    return near->read(buffer);
  });
  // Shutting down from this thread has to wake the blocked read. The read then returns like a peer
  // close: zero bytes, no error.
  near->shutdown();

  ASSERT_EQ(reader.wait_for(patience), std::future_status::ready);
  const ReadResult result = reader.get();
  EXPECT_EQ(result.count, 0u);
  EXPECT_FALSE(result.error);
}

TEST(UnixSocketTest, CloseDuringABlockedReadNeverReachesALaterSocket) {
  auto [near, far] = makePair();
  auto reader = std::async(std::launch::async, [near = near] {
    std::string buffer;
    return near->read(buffer);
  });
  near->close();
  ASSERT_EQ(reader.wait_for(patience), std::future_status::ready);
  // Only that the read returns matters here, not its result.
  reader.get();

  // New sockets may reuse the released descriptor number; the closed handle must not read them.
  auto [otherNear, otherFar] = makePair();
  ASSERT_FALSE(otherFar->writeAll("not yours"));
  std::string buffer;
  // The closed handle must still report notConnectedCode rather than read "not yours" from the new
  // pair.
  const ReadResult result = near->read(buffer);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, SocketError::notConnectedCode);
  EXPECT_EQ(readAtLeast(*otherNear, 9), "not yours");
}

TEST(UnixSocketTest, SocketPairKnowsItsPeer) {
  auto [near, far] = makePair();
  ASSERT_TRUE(near->peerCredentials());
  // Both ends belong to this process, so the peer's uid, gid and pid are its own.
  EXPECT_EQ(near->peerCredentials()->uid, ::getuid());
  EXPECT_EQ(near->peerCredentials()->gid, ::getgid());
  EXPECT_EQ(near->peerCredentials()->pid, ::getpid());
}

TEST(UnixSocketTest, ErrorDescriptions) {
  struct Case {
    SocketError error;
    std::string description;
  };
  // Descriptions take the form "message (code)". The notConnected code is negative, so it cannot
  // collide with an errno value, which is positive.
  const Case cases[] = {
      {SocketError::notConnected(), "not connected (-9996)"},
      {SocketError::fromErrno(EPIPE),
       std::string(std::strerror(EPIPE)) + " (" + std::to_string(EPIPE) + ")"},
      {SocketError{EINVAL, "invalid socket path"}, "invalid socket path (22)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.description(), c.description);
  }
}

class UnixListenerTest : public ::testing::Test {
protected:
  test::TempDir dir;
  // socketPath is declared after dir, so it is initialised once the temporary directory exists.
  std::string socketPath = dir.path("listener.socket");
};

TEST_F(UnixListenerTest, AcceptedSocketTalksToTheClientAndKnowsIt) {
  auto listener = UnixListener::listen(socketPath, 4);
  ASSERT_TRUE(listener.has_value()) << listener.error().description();
  EXPECT_EQ((*listener)->path(), socketPath);

  auto client = UnixSocket::connectTo(socketPath);
  ASSERT_TRUE(client.has_value()) << client.error().description();
  auto accepted = (*listener)->accept();
  ASSERT_TRUE(accepted.has_value()) << accepted.error().description();
  auto server = *accepted;

  ASSERT_TRUE(server->peerCredentials());
  EXPECT_EQ(server->peerCredentials()->uid, ::getuid());
  // The client was connected from this process, so the accepted end sees the test's own uid and
  // pid.
  EXPECT_EQ(server->peerCredentials()->pid, ::getpid());
  ASSERT_FALSE((*client)->writeAll("ping"));
  EXPECT_EQ(readAtLeast(*server, 4), "ping");
  ASSERT_FALSE(server->writeAll("pong"));
  EXPECT_EQ(readAtLeast(**client, 4), "pong");
}

// The daemon gives its socket file the mode every user's client needs between the two steps: a
// client that came in between would be refused for the mode the file was made with.
TEST_F(UnixListenerTest, ABoundSocketTakesNoClientUntilItListens) {
  auto bound = UnixListener::bind(socketPath);
  ASSERT_TRUE(bound.has_value()) << bound.error().description();
  auto early = UnixSocket::connectTo(socketPath);
  // Between bind and listen, a connect is refused with ECONNREFUSED.
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().code, ECONNREFUSED);

  ASSERT_FALSE((*bound)->listen(4));
  auto client = UnixSocket::connectTo(socketPath);
  ASSERT_TRUE(client.has_value()) << client.error().description();
  EXPECT_TRUE((*bound)->accept().has_value());
}

TEST_F(UnixListenerTest, CloseEndsABlockedAccept) {
  auto listener = UnixListener::listen(socketPath, 4);
  ASSERT_TRUE(listener.has_value());
  // The thread holds its own reference to the listener, so close() on this thread can end its
  // blocked accept.
  auto acceptor = std::async(std::launch::async, [l = *listener] { return l->accept(); });
  (*listener)->close();

  ASSERT_EQ(acceptor.wait_for(patience), std::future_status::ready);
  auto accepted = acceptor.get();
  ASSERT_FALSE(accepted.has_value());
  EXPECT_EQ(accepted.error().code, SocketError::notConnectedCode);
}

TEST_F(UnixListenerTest, RefusedAddresses) {
  dir.writeFile("taken");
  struct Case {
    std::string path;
    int code;
  };
  // A 120-character name is longer than the sockaddr_un path field holds. The NUL case needs the
  // explicit length 8, or the string would end at the NUL; an empty path is refused as EINVAL.
  const Case cases[] = {
      {dir.path("taken"), EADDRINUSE},
      {dir.path(std::string(120, 'n')), ENAMETOOLONG},
      {std::string("with\0nul", 8), EINVAL},
      {"", EINVAL},
  };
  for (const Case& c : cases) {
    auto listener = UnixListener::listen(c.path, 4);
    ASSERT_FALSE(listener.has_value()) << c.path;
    EXPECT_EQ(listener.error().code, c.code) << c.path;
  }
}

TEST_F(UnixListenerTest, ConnectFailures) {
  struct Case {
    std::string path;
    int code;
  };
  const Case cases[] = {
      {dir.path("missing.socket"), ENOENT},
      {dir.path(std::string(120, 'n')), ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    auto socket = UnixSocket::connectTo(c.path);
    ASSERT_FALSE(socket.has_value()) << c.path;
    EXPECT_EQ(socket.error().code, c.code) << c.path;
  }
}

} // namespace
} // namespace lmr::platform
