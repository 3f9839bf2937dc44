#include "daemon/UnixSocketIPCServer.h"

#include "daemon/LMRBackgroundScanInitiator.h"
#include "daemon/SocketLocation.h"
#include "dispatch/Semaphore.h"
#include "foundation/QLog.h"
#include "foundation/UnixSocketIPCServerConstant.h"
#include "platform/Delay.h"
#include "platform/Platform.h"
#include "store/LMRData.h"
#include "store/StoreFailures.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// Ends the process once the log has written everything logged so far. Static destructors are
// skipped on purpose: queue threads may still be running.
[[noreturn]] void exitProcess(int status) {
  logging::flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

} // namespace

std::shared_ptr<UnixSocketIPCServer> UnixSocketIPCServer::make() {
  auto server = std::make_shared<UnixSocketIPCServer>(
      Passkey{}, platform::Platform::current().accounts, UnixSocketIPCServerConstant::Path());
  QLog("Initializing UnixSocketIPCServer on %@", server->socketPath_);
  server->lmrQueue_->sync([&] { server->withStore([](LMRData&) {}); });
  if (auto problem = SocketLocation(server->socketPath_).removeStaleSocket()) {
    QLog("Can't remove socket file: %@", *problem);
    return nullptr;
  }
  return server;
}

UnixSocketIPCServer::UnixSocketIPCServer(Passkey, std::shared_ptr<platform::Accounts> accounts,
                                         std::string socketPath)
    : socketLockQueue_(dispatch::Queue::serial(std::string(queueLabel))),
      scanQueue_(dispatch::Queue::serial("com.northwick.UnixSocketIPCServer.scanQueue")),
      lmrQueue_(dispatch::Queue::serial("com.northwick.UnixSocketIPCServer.lmrQueue")),
      dataSyncQueue_(dispatch::Queue::serial("com.northwick.UnixSocketIPCServer.dataSyncQueue")),
      accounts_(std::move(accounts)), socketPath_(std::move(socketPath)) {}

UnixSocketIPCServer::~UnixSocketIPCServer() {
  for (const auto& connection : registry_.connections()) {
    connection->setDelegate(nullptr);
    connection->stop();
  }
  for (const auto& socket : registry_.sockets()) {
    socket->close();
  }
}

bool UnixSocketIPCServer::withStore(const std::function<void(LMRData&)>& body) {
  try {
    if (!lmrData_) {
      lmrData_ = std::make_unique<LMRData>();
    }
    body(*lmrData_);
    return true;
  } catch (const store::StoreFailure&) {
    // Logged where it was met, with what was rolled back.
    return false;
  }
}

void UnixSocketIPCServer::run() {
  QLog("UnixSocketIPCServer.run");
  dataSyncQueue_->async([weakSelf = weak_from_this()] {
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
  dispatch::Semaphore parked(0);
  for (;;) {
    parked.wait();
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
  if (auto problem = location.prepareFolder()) {
    failToListen("Unexpected Error: %@", *problem);
  }
  QLog("Prepare to socket.listen");
  platform::ListenResult listening = platform::UnixListener::listen(socketPath_, listenBacklog);
  if (!listening) {
    failToListen("Error reported: %@", listening.error().description());
  }
  const std::shared_ptr<platform::UnixListener> listener = *listening;
  {
    std::lock_guard lock(listenSocketMutex_);
    listenSocket_ = listener;
  }
  QLog("Listening on path: %@", socketPath_);
  if (auto problem = location.openToEveryone()) {
    QLog("Can't set 777 to socket : %@", *problem);
  }

  // 0 while no error is being retried.
  int lastReportedError = 0;
  for (;;) {
    platform::SocketResult accepted = listener->accept();
    if (!accepted) {
      if (!continueRunning_.load(std::memory_order_relaxed)) {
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
    QLog("Accepted new connection.");
    // Admitted here rather than on a thread of its own: a loop of connections then costs the
    // daemon one thread, not one per connection, and refusing one costs little.
    addNewConnection(*accepted);
    if (!continueRunning_.load(std::memory_order_relaxed)) {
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
  bool admitted = false;
  std::size_t refusedInARow = 0;
  std::size_t connectionsOfUid = 0;
  socketLockQueue_->sync([&] {
    if (!connectionRate_.take(uid, std::chrono::steady_clock::now())) {
      refusedInARow = connectionRate_.refusedInARow(uid);
      return;
    }
    admitted = registry_.addSocket(socket, uid);
    connectionsOfUid = registry_.socketCount(uid);
  });
  if (refusedInARow > 0) {
    // Said at the first refusal of a streak: a loop must not fill the log either.
    if (refusedInARow == 1) {
      QLog("Connection closed: uid %@ connects more often than %@ times a second", uid,
           connectionsPerSecond);
    }
    socket->close();
    return;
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
  PeerIdentity peer = identifyPeer(*credentials, *accounts_, ::geteuid());
  auto connection = IPCConnection::make(socket, shared_from_this(), dataSyncQueue_);
  std::shared_ptr<ByteBudget> pendingBytes;
  socketLockQueue_->sync([&] {
    pendingBytes = registry_.pendingBytesOf(uid);
    registry_.addConnection(connection, std::move(peer));
  });
  connection->limitPendingBytes(std::move(pendingBytes));
  connection->start();
}

void UnixSocketIPCServer::stopConnection(const std::shared_ptr<IPCConnection>& connection) {
  connection->setDelegate(nullptr);
  connection->stop();
  connection->socket()->close();
  socketLockQueue_->sync([&] { registry_.remove(connection); });
}

void UnixSocketIPCServer::shutdownServer() {
  QLog("Shutdown in progress...");
  continueRunning_.store(false, std::memory_order_relaxed);
  {
    std::lock_guard lock(listenSocketMutex_);
    if (listenSocket_) {
      listenSocket_->close();
    }
  }
  std::vector<std::shared_ptr<IPCConnection>> connections;
  std::vector<std::shared_ptr<dispatch::WorkItem>> running;
  socketLockQueue_->sync([&] {
    connections = registry_.connections();
    for (const auto* operation : {&dispatchWorkItemScan_, &dispatchWorkItemPurge_}) {
      if (*operation) {
        running.push_back((*operation)->workItem);
      }
    }
  });
  for (const auto& connection : connections) {
    stopConnection(connection);
  }
  stopBackgroundScan();
  for (const auto& workItem : running) {
    workItem->cancel();
  }
  // Whatever the store queue holds (an update's store, an event) is written before the end.
  lmrQueue_->sync([] {});
  exitProcess(EXIT_SUCCESS);
}

void UnixSocketIPCServer::connection(const std::shared_ptr<IPCConnection>& connection,
                                     const std::optional<nlohmann::json>& didReceiveMessage,
                                     const std::optional<platform::SocketError>& error) {
  if (error) {
    stopConnection(connection);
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
  stopConnection(connection);
}

} // namespace lmr
