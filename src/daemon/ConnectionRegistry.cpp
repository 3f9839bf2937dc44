/*
 * Keeps the server's accepted sockets and live connections, keyed by raw pointer while the stored
 * shared_ptr keeps each one alive. It also keeps one share per uid: a socket count and the byte
 * budgets its connections draw on. addSocket registers a socket and addConnection its connection;
 * remove drops both and releases the uid's share with its last socket. Read rates live apart from
 * the shares, so they outlast them.
 */
#include "daemon/ConnectionRegistry.h"

namespace lmr {

bool ConnectionRegistry::addSocket(const std::shared_ptr<platform::UnixSocket>& socket, uid_t uid,
                                   bool untrusted) {
  // A socket already registered is accepted again without being counted twice.
  if (connectedSockets_.contains(socket.get())) {
    return true;
  }
  if (connectedSockets_.size() >= maxConnections) {
    return false;
  }
  // Makes an empty share for a uid not yet seen; its count of 0 always passes the next check.
  UidShare& share = perUid_[uid];
  if (share.sockets >= maxConnectionsPerUid) {
    return false;
  }
  // Budgets are made only with a share's first socket, so that socket's untrusted flag decides
  // whether they lie within the shared untrusted budgets; later sockets of the uid reuse them
  // whatever their flag.
  if (!share.pendingBytes) {
    share.pendingBytes = std::make_shared<ByteBudget>(maxPendingBytesPerUid,
                                                      untrusted ? untrustedPendingBytes_ : nullptr);
    share.outgoingBytes = std::make_shared<ByteBudget>(
        maxOutgoingBytesPerUid, untrusted ? untrustedOutgoingBytes_ : nullptr);
  }
  ++share.sockets;
  connectedSockets_.emplace(socket.get(), RegisteredSocket{socket, uid});
  return true;
}

void ConnectionRegistry::addConnection(const std::shared_ptr<IPCConnection>& connection,
                                       PeerIdentity peer) {
  // Adding a connection again replaces its recorded peer.
  connections_.insert_or_assign(connection.get(), LiveConnection{connection, std::move(peer)});
}

void ConnectionRegistry::remove(const std::shared_ptr<IPCConnection>& connection) {
  connections_.erase(connection.get());
  // The socket is found through the connection; when it is no longer registered, nothing more is
  // undone.
  const auto socket = connectedSockets_.find(connection->socket().get());
  if (socket == connectedSockets_.end()) {
    return;
  }
  const auto share = perUid_.find(socket->second.uid);
  // At zero sockets the share and its budgets are dropped: the budget getters then return null,
  // and the uid's next first socket gets fresh budgets.
  if (share != perUid_.end() && --share->second.sockets == 0) {
    perUid_.erase(share);
  }
  connectedSockets_.erase(socket);
}

std::optional<PeerIdentity> ConnectionRegistry::peerOf(const IPCConnection& connection) const {
  const auto found = connections_.find(&connection);
  return found == connections_.end() ? std::nullopt : std::optional(found->second.peer);
}

std::vector<std::shared_ptr<IPCConnection>> ConnectionRegistry::connections() const {
  std::vector<std::shared_ptr<IPCConnection>> result;
  result.reserve(connections_.size());
  for (const auto& [key, live] : connections_) {
    result.push_back(live.connection);
  }
  return result;
}

// Linear in the number of live connections.
std::vector<std::shared_ptr<IPCConnection>> ConnectionRegistry::connectionsOf(uid_t uid) const {
  std::vector<std::shared_ptr<IPCConnection>> result;
  for (const auto& [key, live] : connections_) {
    if (live.peer.uid == uid) {
      result.push_back(live.connection);
    }
  }
  return result;
}

std::vector<std::shared_ptr<platform::UnixSocket>> ConnectionRegistry::sockets() const {
  std::vector<std::shared_ptr<platform::UnixSocket>> result;
  result.reserve(connectedSockets_.size());
  for (const auto& [key, registered] : connectedSockets_) {
    result.push_back(registered.socket);
  }
  return result;
}

std::size_t ConnectionRegistry::socketCount(uid_t uid) const {
  const auto found = perUid_.find(uid);
  return found == perUid_.end() ? 0 : found->second.sockets;
}

std::shared_ptr<ByteBudget> ConnectionRegistry::pendingBytesOf(uid_t uid) const {
  const auto found = perUid_.find(uid);
  return found == perUid_.end() ? nullptr : found->second.pendingBytes;
}

std::shared_ptr<ByteBudget> ConnectionRegistry::outgoingBytesOf(uid_t uid) const {
  const auto found = perUid_.find(uid);
  return found == perUid_.end() ? nullptr : found->second.outgoingBytes;
}

std::shared_ptr<ByteRateLimit> ConnectionRegistry::readRateOf(uid_t uid) {
  // Made on the first ask and never erased.
  std::shared_ptr<ByteRateLimit>& rate = readRates_[uid];
  if (!rate) {
    rate = std::make_shared<ByteRateLimit>(readBurstPerUid, readBytesPerSecondPerUid);
  }
  return rate;
}

} // namespace lmr
