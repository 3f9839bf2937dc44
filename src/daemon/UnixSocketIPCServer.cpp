#include "daemon/UnixSocketIPCServer.h"
#include "store/LMRData.h"

#include "daemon/EndingSignals.h"
#include "daemon/SocketLocation.h"
#include "foundation/QLog.h"
#include "foundation/UidLogBudget.h"
#include "foundation/UnixSocketIPCServerConstant.h"
#include "platform/Delay.h"
#include "platform/Platform.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace lmr {

namespace {

// Errors after which accepting again can succeed: an interrupted call, a client that gave up
// while waiting, or a daemon short of descriptors or memory for the moment.
bool isTransientAcceptError(int code) {
  switch (code) {
  case EINTR:
  case ECONNABORTED:
  case EAGAIN:
  case EMFILE:
  case ENFILE:
  case ENOBUFS:
  case ENOMEM:
  case EPROTO:
  case EPERM:
    return true;
  default:
    return false;
  }
}

// Stops the connections, of `uid` or of everyone, whose peers have left and that have nothing
// left to do, as each would be once its end has passed through the dispatcher's queue; how many.
std::size_t stopConnectionsWhosePeersLeft(ServerContext& context, std::optional<uid_t> uid) {
  std::vector<std::shared_ptr<IPCConnection>> connections;
  context.socketLockQueue->sync([&] {
    connections = uid ? context.registry.connectionsOf(*uid) : context.registry.connections();
  });
  std::size_t stopped = 0;
  for (const auto& connection : connections) {
    if (connection->peerHasLeft()) {
      context.stopConnection(connection);
      ++stopped;
    }
  }
  return stopped;
}

} // namespace

std::shared_ptr<UnixSocketIPCServer> UnixSocketIPCServer::make() {
  auto server = std::make_shared<UnixSocketIPCServer>(
      Passkey{}, platform::Platform::current().accounts, UnixSocketIPCServerConstant::Path());
  QLog("Initializing UnixSocketIPCServer on %@", server->socketPath_);
  server->context_->lmrQueue->sync([&] { server->context_->loadPreferences(); });
  if (const auto removed = SocketLocation(server->socketPath_).removeStaleSocket(); !removed) {
    QLog("Can't remove socket file: %@", removed.error());
    return nullptr;
  }
  return server;
}

UnixSocketIPCServer::UnixSocketIPCServer(Passkey, std::shared_ptr<platform::Accounts> accounts,
                                         std::string socketPath)
    : context_(std::make_shared<ServerContext>(std::move(accounts))),
      socketPath_(std::move(socketPath)) {}

UnixSocketIPCServer::~UnixSocketIPCServer() {
  for (const auto& connection : context_->registry.connections()) {
    connection->setDelegate(nullptr);
    connection->stop();
  }
  for (const auto& socket : context_->registry.sockets()) {
    socket->close();
  }
}

void UnixSocketIPCServer::run() {
  QLog("UnixSocketIPCServer.run");
  context_->dataSyncQueue->async([weakSelf = weak_from_this()] {
    if (auto self = weakSelf.lock()) {
      self->setupBackgroundScan();
    }
  });
  QLog("Before queue.async");
  dispatch::Queue::global(dispatch::QoS::userInteractive)->async([weakSelf = weak_from_this()] {
    if (auto self = weakSelf.lock()) {
      self->acceptClients();
    }
  });
  // The calling thread is parked until SIGTERM or SIGINT asks the daemon to end: it then takes
  // the way out of a "shutdown" request, which withdraws the agent link's socket and writes the
  // log out.
  for (;;) {
    QLog("Received %@: shutting down", std::string(waitForEndingSignal()));
    context_->dataSyncQueue->async([context = context_] { context->shutdown(); });
  }
}

void UnixSocketIPCServer::failToListen(const std::string& line, const std::string& reason) {
  QLog(line, reason);
  // A daemon that accepts no one is of no use; ending it lets launchd start it again.
  exitProcess(EXIT_FAILURE);
}

void UnixSocketIPCServer::acceptClients() {
  QLog("Inside queue.async");
  QLog("Socket created");
  const SocketLocation location(socketPath_);
  if (const auto prepared = location.prepareFolder(); !prepared) {
    failToListen("Unexpected Error: %@", prepared.error());
  }
  QLog("Prepare to socket.listen");
  platform::ListenResult bound = platform::UnixListener::bind(socketPath_);
  if (!bound) {
    failToListen("Error reported: %@", bound.error().description());
  }
  const std::shared_ptr<platform::UnixListener> listener = *bound;
  // Before the first client can connect: one of another user who came between would be refused.
  if (const auto opened = location.openToEveryone(); !opened) {
    QLog("Can't set 777 to socket : %@", opened.error());
  }
  if (const auto error = listener->listen(listenBacklog)) {
    failToListen("Error reported: %@", error->description());
  }
  {
    std::lock_guard lock(context_->listenSocketMutex);
    context_->listenSocket = listener;
  }
  QLog("Listening on path: %@", socketPath_);

  // 0 while no error is being retried.
  int lastReportedError = 0;
  for (;;) {
    platform::SocketResult accepted = listener->accept();
    if (!accepted) {
      if (!context_->continueRunning.load(std::memory_order_relaxed)) {
        return;
      }
      const platform::SocketError& error = accepted.error();
      if (!isTransientAcceptError(error.code)) {
        failToListen("Error reported: %@", error.description());
      }
      // Said once per streak of the same error, not once per retry.
      if (lastReportedError != error.code) {
        QLog("Error reported: %@", error.description());
        lastReportedError = error.code;
      }
      platform::Platform::current().delay->wait(acceptRetryPause);
      continue;
    }
    lastReportedError = 0;
    // Admitted here rather than on a thread of its own: a loop of connections then costs the
    // daemon one thread, not one per connection, and refusing one costs little.
    addNewConnection(*accepted);
    if (!context_->continueRunning.load(std::memory_order_relaxed)) {
      return;
    }
  }
}

void UnixSocketIPCServer::addNewConnection(const std::shared_ptr<platform::UnixSocket>& socket) {
  const std::optional<platform::PeerCredentials>& credentials = socket->peerCredentials();
  if (!credentials) {
    QLog("Connection closed: the kernel gave no credentials for its peer");
    socket->close();
    return;
  }
  if (auto error = socket->setSendTimeout(writeTimeout)) {
    QLog("Connection closed: its write timeout cannot be set: %@", error->description());
    socket->close();
    return;
  }
  const uid_t uid = credentials->uid;
  // What is said of a connection refused here is said within its uid's share of the log: a
  // connect loop is turned away before its peer is looked up, which is what keeps it cheap.
  const UidLogScope logScope(uid);
  if (!connectionRate_.take(uid, std::chrono::steady_clock::now())) {
    // Said at the first refusal of a streak: a loop must not fill the log either.
    if (connectionRate_.refusedInARow(uid) == 1) {
      QLog("Connection closed: uid %@ connects more often than %@ times a second", uid,
           connectionsPerSecond);
    }
    socket->close();
    return;
  }
  PeerIdentity peer = identifyPeer(*credentials, *context_->accounts, ::geteuid());
  const bool untrusted = !peer.trusted && !peer.consoleUser;
  bool admitted = false;
  std::size_t connectionsOfUid = 0;
  const auto admit = [&] {
    context_->socketLockQueue->sync([&] {
      admitted = context_->registry.addSocket(socket, uid, untrusted);
      connectionsOfUid = context_->registry.socketCount(uid);
    });
  };
  admit();
  // At a cap, the connections whose peers have left give their places now rather than once
  // their end has passed through the dispatcher's queue: a client that closes its connection
  // and opens a new one finds its place free.
  if (!admitted && stopConnectionsWhosePeersLeft(
                       *context_, connectionsOfUid >= ConnectionRegistry::maxConnectionsPerUid
                                      ? std::optional(uid)
                                      : std::nullopt) > 0) {
    admit();
  }
  if (!admitted) {
    if (connectionsOfUid >= ConnectionRegistry::maxConnectionsPerUid) {
      QLog("Connection closed: uid %@ already has %@ connections", uid,
           ConnectionRegistry::maxConnectionsPerUid);
    } else {
      QLog("Connection closed: %@ connections are open", ConnectionRegistry::maxConnections);
    }
    socket->close();
    return;
  }
  // Only a peer that is neither trusted nor the console user writes within its uid's share from
  // here on; every line of the others is written, as root's are.
  const std::optional<uid_t> logShare = logShareOf(peer);
  const UidLogScope peersScope(logShare);
  // Said once the connection is admitted: a loop of refused connections is said once per streak
  // above.
  QLog("Accepted new connection.");
  auto connection = IPCConnection::make(socket, shared_from_this(), context_->dataSyncQueue);
  std::shared_ptr<ByteBudget> pendingBytes;
  std::shared_ptr<ByteBudget> outgoingBytes;
  std::shared_ptr<ByteRateLimit> readRate;
  context_->socketLockQueue->sync([&] {
    pendingBytes = context_->registry.pendingBytesOf(uid);
    outgoingBytes = context_->registry.outgoingBytesOf(uid);
    readRate = context_->registry.readRateOf(uid);
    context_->registry.addConnection(connection, std::move(peer));
  });
  connection->limitPendingBytes(std::move(pendingBytes));
  connection->limitOutgoingBytes(std::move(outgoingBytes));
  connection->paceReading(std::move(readRate));
  if (logShare) {
    connection->logFor(*logShare);
  }
  connection->start();
}

void UnixSocketIPCServer::connection(const std::shared_ptr<IPCConnection>& connection,
                                     std::optional<nlohmann::json> didReceiveMessage,
                                     const std::optional<platform::SocketError>& error) {
  if (error) {
    context_->stopConnection(connection);
    return;
  }
  if (didReceiveMessage) {
    commandProcessor(connection, *didReceiveMessage);
  }
}

void UnixSocketIPCServer::connection(const std::shared_ptr<IPCConnection>& connection,
                                     const std::optional<IPCWriteError>& didWriteWithError) {
  if (!didWriteWithError) {
    return;
  }
  QLog("Write failed, connection closed: %@", didWriteWithError->description());
  context_->stopConnection(connection);
}

} // namespace lmr
