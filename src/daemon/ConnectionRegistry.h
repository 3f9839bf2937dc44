#pragma once

#include "daemon/PeerIdentity.h"
#include "foundation/ByteBudget.h"
#include "foundation/ByteRateLimit.h"
#include "foundation/IPCConnection.h"
#include "platform/UnixSocket.h"

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace lmr {

// The server's table of accepted sockets and live connections, with the peer of each. A socket
// is registered when it is accepted and its connection once it exists; both are forgotten
// together when the connection stops. One uid holds at most maxConnectionsPerUid sockets, so
// that one user cannot take every descriptor of the daemon, and all uids together at most
// maxConnections, so that the reading threads (one per connection) stay bounded.
//
// Not thread-safe: the server reads and changes it only inside blocks run synchronously on its
// guard queue.
class ConnectionRegistry {
public:
  static constexpr std::size_t maxConnectionsPerUid = 64;
  static constexpr std::size_t maxConnections = 1024;
  // Bytes of unfinished request lines all connections of one uid may hold together.
  static constexpr std::size_t maxPendingBytesPerUid = 32 * 1024 * 1024;
  // Bytes of replies (as IPCConnection counts them) that may wait for the clients of one uid's
  // connections together: past it, none of them hands over a request until replies drain.
  static constexpr std::size_t maxOutgoingBytesPerUid = 16 * 1024 * 1024;
  // Bytes all connections of one uid may read at once, and then each second: a request of the
  // longest length passes without a wait, a stream of bytes as fast as the peer can send does not
  // keep the daemon's processors busy.
  static constexpr std::size_t readBurstPerUid = 1024 * 1024;
  static constexpr std::size_t readBytesPerSecondPerUid = 16 * 1024 * 1024;
  // What the uids that are neither trusted nor the console user hold together, however many they
  // are: as much as one of them may.
  static constexpr std::size_t maxPendingBytesOfUntrustedUids = maxPendingBytesPerUid;
  static constexpr std::size_t maxOutgoingBytesOfUntrustedUids = maxOutgoingBytesPerUid;

  // Registers an accepted socket of a peer with this uid; false, registering nothing, when the
  // uid already holds maxConnectionsPerUid sockets or maxConnections are open. The budgets of an
  // `untrusted` uid (neither trusted nor the console user when its first socket came) lie within
  // those all such uids share.
  bool addSocket(const std::shared_ptr<platform::UnixSocket>& socket, uid_t uid,
                 bool untrusted = false);
  void addConnection(const std::shared_ptr<IPCConnection>& connection, PeerIdentity peer);
  // Forgets the connection and its socket; nothing happens for one already forgotten.
  void remove(const std::shared_ptr<IPCConnection>& connection);

  // The peer of a live connection; none once it has stopped.
  std::optional<PeerIdentity> peerOf(const IPCConnection& connection) const;
  std::vector<std::shared_ptr<IPCConnection>> connections() const;
  // The live connections of one uid.
  std::vector<std::shared_ptr<IPCConnection>> connectionsOf(uid_t uid) const;
  std::vector<std::shared_ptr<platform::UnixSocket>> sockets() const;
  std::size_t socketCount(uid_t uid) const;
  // What the pending request lines of the uid's connections draw from; one per uid while it
  // has sockets, none for a uid without.
  std::shared_ptr<ByteBudget> pendingBytesOf(uid_t uid) const;
  // What the replies waiting for the uid's clients are counted in; the same lifetime.
  std::shared_ptr<ByteBudget> outgoingBytesOf(uid_t uid) const;
  // What paces the reading of the uid's connections. Kept once made, so that closing every
  // connection and opening new ones does not refill it; there is one per local uid that ever
  // connected, which the peer cannot choose.
  std::shared_ptr<ByteRateLimit> readRateOf(uid_t uid);

private:
  struct RegisteredSocket {
    std::shared_ptr<platform::UnixSocket> socket;
    uid_t uid;
  };
  struct LiveConnection {
    std::shared_ptr<IPCConnection> connection;
    PeerIdentity peer;
  };

  std::map<const platform::UnixSocket*, RegisteredSocket> connectedSockets_;
  std::map<const IPCConnection*, LiveConnection> connections_;
  struct UidShare {
    std::size_t sockets = 0;
    std::shared_ptr<ByteBudget> pendingBytes;
    std::shared_ptr<ByteBudget> outgoingBytes;
  };
  std::map<uid_t, UidShare> perUid_;
  const std::shared_ptr<ByteBudget> untrustedPendingBytes_ =
      std::make_shared<ByteBudget>(maxPendingBytesOfUntrustedUids);
  const std::shared_ptr<ByteBudget> untrustedOutgoingBytes_ =
      std::make_shared<ByteBudget>(maxOutgoingBytesOfUntrustedUids);
  std::map<uid_t, std::shared_ptr<ByteRateLimit>> readRates_;
};

} // namespace lmr
