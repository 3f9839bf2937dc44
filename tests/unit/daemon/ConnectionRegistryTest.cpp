/*
 * Checks ConnectionRegistry's admission limits and its bookkeeping. addSocket admits a socket
 * under a peer uid, within a per-uid limit and a total limit. addConnection attaches a connection
 * made on a registered socket, together with its PeerIdentity, and remove drops both.
 * pendingBytesOf and outgoingBytesOf hand out budget objects that all sockets of a uid share. Real
 * socket pairs are used where a connection is built, and sockets on descriptor -1 are used where
 * only counting matters.
 */
#include "daemon/ConnectionRegistry.h"

#include "dispatch/Queue.h"

#include <gtest/gtest.h>

namespace lmr {
namespace {

// Only the first end of a fresh pair is returned; the EXPECT records a failure if no pair could be
// made.
std::shared_ptr<platform::UnixSocket> newSocket() {
  auto pair = platform::UnixSocket::socketPair();
  EXPECT_TRUE(pair.has_value());
  return pair->first;
}

std::shared_ptr<IPCConnection> connectionOn(const std::shared_ptr<platform::UnixSocket>& socket) {
  return IPCConnection::make(socket, nullptr, dispatch::Queue::serial("test.callbacks"));
}

PeerIdentity peerWith(uid_t uid) {
  PeerIdentity peer;
  peer.uid = uid;
  return peer;
}

// uid 501 is filled to its limit; one more socket for 501 is refused, while 502 is still admitted
// and 501's count stays at the limit.
TEST(ConnectionRegistryTest, OneUidHoldsAtMostTheLimitWhileOthersStillGetIn) {
  ConnectionRegistry registry;
  std::vector<std::shared_ptr<platform::UnixSocket>> sockets;
  for (std::size_t index = 0; index < ConnectionRegistry::maxConnectionsPerUid; ++index) {
    sockets.push_back(newSocket());
    ASSERT_TRUE(registry.addSocket(sockets.back(), 501)) << index;
  }

  EXPECT_FALSE(registry.addSocket(newSocket(), 501));
  EXPECT_TRUE(registry.addSocket(newSocket(), 502));
  EXPECT_EQ(registry.socketCount(501), ConnectionRegistry::maxConnectionsPerUid);
}

// Dividing the index by the per-uid limit spreads the sockets over uids so none hits its own
// limit. With a per-uid limit of 4, indexes 0–3 would go to uid 1000 and 4–7 to uid 1001. Only the
// total limit can then refuse uid 0, and the refusal leaves it no count.
TEST(ConnectionRegistryTest, AllUidsTogetherHoldAtMostTheTotalLimit) {
  ConnectionRegistry registry;
  std::vector<std::shared_ptr<platform::UnixSocket>> sockets;
  // Registered, never used: no descriptor is needed.
  for (std::size_t index = 0; index < ConnectionRegistry::maxConnections; ++index) {
    sockets.push_back(std::make_shared<platform::UnixSocket>(-1));
    ASSERT_TRUE(registry.addSocket(
        sockets.back(),
        static_cast<uid_t>(1000 + index / ConnectionRegistry::maxConnectionsPerUid)))
        << index;
  }

  EXPECT_FALSE(registry.addSocket(std::make_shared<platform::UnixSocket>(-1), 0));
  EXPECT_EQ(registry.socketCount(0), 0U);
}

TEST(ConnectionRegistryTest, RemovingAConnectionFreesItsPlaceAndForgetsItsPeer) {
  ConnectionRegistry registry;
  const auto socket = newSocket();
  ASSERT_TRUE(registry.addSocket(socket, 501));
  const auto connection = connectionOn(socket);
  registry.addConnection(connection, peerWith(501));
  ASSERT_TRUE(registry.peerOf(*connection).has_value());

  // The second remove is a repeat and must be tolerated. Removing the connection also releases its
  // socket, as the empty socket list and zero count show.
  registry.remove(connection);
  registry.remove(connection);

  EXPECT_FALSE(registry.peerOf(*connection).has_value());
  EXPECT_TRUE(registry.connections().empty());
  EXPECT_TRUE(registry.sockets().empty());
  EXPECT_EQ(registry.socketCount(501), 0U);
}

TEST(ConnectionRegistryTest, RegisteringTheSameSocketTwiceCountsItOnce) {
  ConnectionRegistry registry;
  const auto socket = newSocket();

  ASSERT_TRUE(registry.addSocket(socket, 501));
  // The repeat is still accepted, but it is not counted a second time.
  ASSERT_TRUE(registry.addSocket(socket, 501));

  EXPECT_EQ(registry.socketCount(501), 1U);
}

TEST(ConnectionRegistryTest, EachConnectionKeepsItsOwnPeer) {
  ConnectionRegistry registry;
  const auto firstSocket = newSocket();
  const auto secondSocket = newSocket();
  registry.addSocket(firstSocket, 0);
  registry.addSocket(secondSocket, 501);
  const auto first = connectionOn(firstSocket);
  const auto second = connectionOn(secondSocket);
  registry.addConnection(first, peerWith(0));
  registry.addConnection(second, peerWith(501));

  EXPECT_EQ(registry.peerOf(*first)->uid, 0U);
  EXPECT_EQ(registry.peerOf(*second)->uid, 501U);
  EXPECT_EQ(registry.connections().size(), 2U);
}

// Both of 501's sockets get the very same budget pointer, and 502 gets its own. A uid with no
// socket gets nullptr, not a fresh budget.
TEST(ConnectionRegistryTest, TheConnectionsOfOneUidShareOnePendingBytesBudget) {
  ConnectionRegistry registry;
  const auto first = newSocket();
  const auto second = newSocket();
  const auto other = newSocket();
  ASSERT_TRUE(registry.addSocket(first, 501));
  ASSERT_TRUE(registry.addSocket(second, 501));
  ASSERT_TRUE(registry.addSocket(other, 502));

  const auto budget = registry.pendingBytesOf(501);
  ASSERT_NE(budget, nullptr);
  EXPECT_EQ(budget->limit(), ConnectionRegistry::maxPendingBytesPerUid);
  EXPECT_EQ(registry.pendingBytesOf(501), budget);
  EXPECT_NE(registry.pendingBytesOf(502), budget);
  EXPECT_EQ(registry.pendingBytesOf(503), nullptr);
}

// The uids that are neither trusted nor the console user share one budget for their unfinished
// requests and one for their waiting replies, however many they are; a trusted uid's budgets lie
// within none.
TEST(ConnectionRegistryTest, UntrustedUidsTogetherShareOneBudgetOfEachKind) {
  // Only the uids registered with true share: 501 and 502. uid 0, registered with false, keeps
  // budgets of its own.
  ConnectionRegistry registry;
  ASSERT_TRUE(registry.addSocket(newSocket(), 501, true));
  ASSERT_TRUE(registry.addSocket(newSocket(), 502, true));
  ASSERT_TRUE(registry.addSocket(newSocket(), 0, false));
  // The shared cap must fit within one uid's own cap, so charging the shared amount to 501
  // exhausts the shared budget rather than 501's own.
  static_assert(ConnectionRegistry::maxOutgoingBytesOfUntrustedUids <=
                ConnectionRegistry::maxOutgoingBytesPerUid);
  static_assert(ConnectionRegistry::maxPendingBytesOfUntrustedUids <=
                ConnectionRegistry::maxPendingBytesPerUid);

  // Charging 501's outgoing budget marks 502's as spent, since it is the same shared pool. Giving
  // the amount back clears it again.
  registry.outgoingBytesOf(501)->charge(ConnectionRegistry::maxOutgoingBytesOfUntrustedUids);
  EXPECT_TRUE(registry.outgoingBytesOf(502)->spent());
  EXPECT_FALSE(registry.outgoingBytesOf(0)->spent());
  registry.outgoingBytesOf(501)->give(ConnectionRegistry::maxOutgoingBytesOfUntrustedUids);
  EXPECT_FALSE(registry.outgoingBytesOf(502)->spent());

  // take returns whether the bytes fit. Once 501 holds the whole shared pending amount, 502 cannot
  // take a single byte, while uid 0 still can.
  ASSERT_TRUE(
      registry.pendingBytesOf(501)->take(ConnectionRegistry::maxPendingBytesOfUntrustedUids));
  EXPECT_FALSE(registry.pendingBytesOf(502)->take(1));
  EXPECT_TRUE(registry.pendingBytesOf(0)->take(1));
  registry.pendingBytesOf(501)->give(ConnectionRegistry::maxPendingBytesOfUntrustedUids);
  EXPECT_TRUE(registry.pendingBytesOf(502)->take(1));
}

} // namespace
} // namespace lmr
