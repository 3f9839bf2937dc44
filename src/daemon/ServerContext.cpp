#include "daemon/ServerContext.h"

#include "daemon/LMRBackgroundScanInitiator.h"
#include "foundation/QLog.h"
#include "sanitizers/UserAgentManger.h"
#include "store/LMRData.h"
#include "store/StoreFailures.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace lmr {

void exitProcess(int status) {
  logging::flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

ServerContext::ServerContext(std::shared_ptr<platform::Accounts> accounts)
    : socketLockQueue(dispatch::Queue::serial("com.northwick.UnixSocketIPCServer.socketLockQueue")),
      scanQueue(dispatch::Queue::serial("com.northwick.UnixSocketIPCServer.scanQueue")),
      lmrQueue(dispatch::Queue::serial("com.northwick.UnixSocketIPCServer.lmrQueue")),
      dataSyncQueue(dispatch::Queue::serial("com.northwick.UnixSocketIPCServer.dataSyncQueue")),
      accounts(std::move(accounts)) {}

bool ServerContext::withStore(const std::function<void(LMRData&)>& body) {
  try {
    if (!lmrData) {
      lmrData = std::make_unique<LMRData>();
    }
    body(*lmrData);
    return true;
  } catch (const store::StoreFailure&) {
    return false;
  }
}

ServerContext::~ServerContext() = default;

void ServerContext::stopConnection(const std::shared_ptr<IPCConnection>& connection) {
  connection->setDelegate(nullptr);
  connection->stop();
  connection->socket()->close();
  socketLockQueue->sync([&] { registry.remove(connection); });
}

void ServerContext::shutdown() {
  QLog("Shutdown in progress...");
  continueRunning.store(false, std::memory_order_relaxed);
  {
    std::lock_guard lock(listenSocketMutex);
    if (listenSocket) {
      listenSocket->close();
    }
  }
  std::vector<std::shared_ptr<IPCConnection>> connections;
  std::vector<std::shared_ptr<dispatch::WorkItem>> running;
  socketLockQueue->sync([&] {
    connections = registry.connections();
    for (const auto* operation : {&dispatchWorkItemScan, &dispatchWorkItemPurge}) {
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
  lmrQueue->sync([] {});
  UserAgentManger::shared().invalidateListener();
  exitProcess(EXIT_SUCCESS);
}

// The store is read once, at the first use; from then on the value in memory is the authority
// and the store is only written.
LMRPreferences ServerContext::preferences() {
  std::optional<LMRPreferences> current;
  socketLockQueue->sync([&] { current = loadedPreferences; });
  if (current) {
    return *current;
  }
  LMRPreferences loaded;
  bool read = false;
  lmrQueue->sync([&] {
    read = withStore([&](LMRData& data) {
      if (std::optional<LMRPreferences> stored = data.getPreferences()) {
        loaded = std::move(*stored);
      } else {
        data.store(std::optional<LMRPreferences>(loaded));
      }
    });
  });
  if (!read) {
    return loaded;
  }
  socketLockQueue->sync([&] {
    if (!loadedPreferences) {
      loadedPreferences = std::move(loaded);
    }
    current = loadedPreferences;
  });
  return *current;
}

void ServerContext::stopBackgroundScan() {
  if (backgroundScanInitiator && backgroundScanInitiator->running()) {
    backgroundScanInitiator->stop();
  }
}

void ServerContext::startBackgroundScanIfStopped() {
  if (backgroundScanInitiator && !backgroundScanInitiator->running()) {
    backgroundScanInitiator->start();
  }
}

void ServerContext::restartBackgroundScanLater() {
  dataSyncQueue->async([self = shared_from_this()] { self->startBackgroundScanIfStopped(); });
}

} // namespace lmr
