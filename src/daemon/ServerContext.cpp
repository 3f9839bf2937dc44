/*
 * Holds the state the request server and its handlers share, and the rules for reaching it: reads
 * and writes of the registry, the running operations, the per-uid counts and the preferences
 * happen in synchronous blocks on socketLockQueue, while store access goes through withStore on
 * lmrQueue. A scan or purge passes admitCleaning, which takes a counted place for untrusted peers
 * and picks scanQueue or the uid's own serial queue; recordRunning and forgetRunning then track it
 * so that cancelRunning and shutdown can find and cancel it. Dropping the last copy of the place
 * gives the count back and, at zero, drops the uid's queue.
 */
#include "daemon/ServerContext.h"

#include "daemon/FreedMemory.h"
#include "daemon/LMRBackgroundScanInitiator.h"
#include "daemon/RequestPolicy.h"
#include "foundation/QLog.h"
#include "sanitizers/UserAgentManger.h"
#include "store/LMRData.h"
#include "store/StoreFailures.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace lmr {

namespace {

// Taken by ServerContext::takeQueuedWorkPlace; given back as it goes.
struct QueuedWorkPlace {
  QueuedWorkPlace(std::shared_ptr<ServerContext> context, uid_t uid)
      : context(std::move(context)), uid(uid) {}
  QueuedWorkPlace(const QueuedWorkPlace&) = delete;
  QueuedWorkPlace& operator=(const QueuedWorkPlace&) = delete;
  // Gives the place back on socketLockQueue. With two places held the count goes 2 to 1 and both
  // maps keep the uid; only the step from 1 to 0 erases the count and the uid's own queue.
  ~QueuedWorkPlace() {
    context->socketLockQueue->sync([&] {
      const auto entry = context->queuedWork.find(uid);
      if (entry != context->queuedWork.end() && --entry->second == 0) {
        context->queuedWork.erase(entry);
        // Its last work is done: the uid's queue goes with it.
        context->otherUsersScanQueues.erase(uid);
      }
    });
  }

  std::shared_ptr<ServerContext> context;
  uid_t uid;
};

} // namespace

// Flushes the log, then every C output stream, then leaves through _Exit, which runs no atexit
// handlers or static destructors.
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

// The store is opened lazily; when opening throws a StoreFailure, lmrData stays empty and the next
// call tries again. Only StoreFailure is caught, so any other exception reaches the caller.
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

// The delegate is cleared before the stop, so the connection's callbacks no longer reach a handler
// while it is torn down.
void ServerContext::stopConnection(const std::shared_ptr<IPCConnection>& connection) {
  connection->setDelegate(nullptr);
  connection->stop();
  connection->socket()->close();
  socketLockQueue->sync([&] { registry.remove(connection); });
  FreedMemory::returnSoon();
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
  // stopConnection takes socketLockQueue itself, so the connections and work items are only copied
  // inside this block and acted on after it.
  socketLockQueue->sync([&] {
    connections = registry.connections();
    for (const bool scans : {true, false}) {
      forEachRunning(scans,
                     [&](RunningOperation& operation) { running.push_back(operation.workItem); });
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

// The store is read once; from then on the value in memory is the authority and the store is
// only written.
LMRPreferences ServerContext::preferences() {
  std::optional<LMRPreferences> current;
  bool load = false;
  // The first call with nothing loaded and no load queued sets preferencesLoading and queues the
  // load; a second call before it finishes finds the flag set and queues none. Both return the
  // defaults.
  socketLockQueue->sync([&] {
    current = loadedPreferences;
    load = !current && !preferencesLoading;
    preferencesLoading = preferencesLoading || load;
  });
  if (current) {
    return *current;
  }
  // Read on the store's queue without waiting for it: a busy or failing store must not hold the
  // caller, which is most often dataSyncQueue.
  if (load) {
    lmrQueue->async([self = shared_from_this()] { self->loadPreferences(); });
  }
  return LMRPreferences{};
}

void ServerContext::loadPreferences() {
  bool known = false;
  socketLockQueue->sync([&] { known = loadedPreferences.has_value(); });
  LMRPreferences loaded;
  // When the store holds no preferences, the defaults are written so that later reads find them.
  const bool read = !known && withStore([&](LMRData& data) {
    if (std::optional<LMRPreferences> stored = data.getPreferences()) {
      loaded = std::move(*stored);
    } else {
      data.store(std::optional<LMRPreferences>(loaded));
    }
  });
  // The flag is cleared even when the read failed, so a later preferences() call queues another
  // load. A value loaded meanwhile is not overwritten.
  socketLockQueue->sync([&] {
    preferencesLoading = false;
    if (read && !loadedPreferences) {
      loadedPreferences = std::move(loaded);
    }
  });
}

bool ServerContext::cancelRunning(RemoteMessageMethod method, const PeerIdentity& peer,
                                  std::vector<RunningOperation>& cancelled) {
  const bool scan = method == RemoteMessageMethod::cancelScan;
  Permission permission;
  socketLockQueue->sync([&] {
    // Only the first refusal is kept: once permission holds one, later refusals skip the branch.
    forEachRunning(scan, [&](RunningOperation& running) {
      Permission mayStop = mayCancel(peer, running.startedBy, scan ? "scan" : "purge");
      if (mayStop) {
        running.workItem->cancel();
        cancelled.push_back(running);
      } else if (permission) {
        permission = std::move(mayStop);
      }
    });
    // Any cancellation resets permission, so refusals met for other running operations do not fail
    // the call.
    if (!cancelled.empty()) {
      permission = {};
    }
  });
  if (!permission) {
    QLog("Refused %@ from uid %@: %@", rawValue(method), peer.uid, permission.error());
    return false;
  }
  return true;
}

// Visits the operation on scanQueue first, then each other user's in ascending uid order, as
// std::map iterates.
template <class Visit> void ServerContext::forEachRunning(bool scans, Visit visit) {
  if (std::optional<RunningOperation>& onScanQueue =
          scans ? dispatchWorkItemScan : dispatchWorkItemPurge) {
    visit(*onScanQueue);
  }
  for (auto& [uid, running] : scans ? otherUsersScans : otherUsersPurges) {
    visit(running);
  }
}

// Example: uid 501 runs on scanQueue and uid 502 on its own queue. Asked for 502 this gives 502;
// asked for 600 it gives 501. With only 503 and 504 running on their own queues, it gives 503.
std::optional<uid_t> ServerContext::runningStartedBy(bool scans, uid_t uid) const {
  const std::optional<RunningOperation>& onScanQueue =
      scans ? dispatchWorkItemScan : dispatchWorkItemPurge;
  const std::map<uid_t, RunningOperation>& others = scans ? otherUsersScans : otherUsersPurges;
  if ((onScanQueue && onScanQueue->startedBy == uid) || others.contains(uid)) {
    return uid;
  }
  if (onScanQueue) {
    return onScanQueue->startedBy;
  }
  return others.empty() ? std::nullopt : std::optional(others.begin()->first);
}

void ServerContext::recordRunning(bool scan, bool otherUser, const RunningOperation& operation) {
  // Other users keep one entry per uid, replaced by a later operation of the same uid; scanQueue
  // has a single slot.
  if (otherUser) {
    (scan ? otherUsersScans : otherUsersPurges).insert_or_assign(operation.startedBy, operation);
  } else {
    (scan ? dispatchWorkItemScan : dispatchWorkItemPurge) = operation;
  }
}

void ServerContext::forgetRunning(bool scan, bool otherUser, uid_t startedBy) {
  if (otherUser) {
    (scan ? otherUsersScans : otherUsersPurges).erase(startedBy);
  } else {
    (scan ? dispatchWorkItemScan : dispatchWorkItemPurge).reset();
  }
}

std::shared_ptr<const void> ServerContext::takeQueuedWorkPlace(uid_t uid, std::string_view method,
                                                               std::size_t limit) {
  bool taken = false;
  // operator[] makes the entry at 0 for a new uid. With a limit of 4 and 4 queued, nothing is
  // added and the call refuses.
  socketLockQueue->sync([&] {
    std::size_t& queued = queuedWork[uid];
    taken = queued < limit;
    queued += taken ? 1 : 0;
  });
  if (!taken) {
    QLog("Refused %@ from uid %@: %@ scans or purges of this uid wait already", method, uid, limit);
    return nullptr;
  }
  // The place is handed out type-erased; its destructor gives the count back when the last copy
  // goes.
  return std::make_shared<const QueuedWorkPlace>(shared_from_this(), uid);
}

std::optional<ServerContext::CleaningAdmission>
ServerContext::admitCleaning(const PeerIdentity& peer, std::string_view method) {
  CleaningAdmission admission;
  // Root or the console user.
  admission.postponed = postponesBackgroundScan(peer);
  // Trusted peers take no place. Root is postponed by uid alone, so it never counts as another
  // user.
  admission.otherUser = !peer.trusted && !admission.postponed;
  admission.queue = scanQueue;
  if (!peer.trusted) {
    admission.place = takeQueuedWorkPlace(
        peer.uid, method, admission.otherUser ? maxQueuedWorkPerUid : maxQueuedWorkOfConsoleUser);
    if (!admission.place) {
      return std::nullopt;
    }
  }
  if (admission.otherUser) {
    // Taken while the place is held, so the queue stays until this work is done.
    socketLockQueue->sync([&] {
      std::shared_ptr<dispatch::Queue>& own = otherUsersScanQueues[peer.uid];
      if (!own) {
        own = dispatch::Queue::serial("com.northwick.UnixSocketIPCServer.otherUsersScanQueue." +
                                      std::to_string(peer.uid));
      }
      admission.queue = own;
    });
  }
  if (admission.postponed) {
    stopBackgroundScan();
  }
  return admission;
}

bool ServerContext::postponesBackgroundScan(const PeerIdentity& peer) const {
  if (peer.uid == 0) {
    return true;
  }
  // The console flag is refreshed on a copy from the current console login, leaving the caller's
  // identity unchanged.
  PeerIdentity now = peer;
  refreshConsoleUser(now, loggedInConsoleUser(*accounts));
  return now.consoleUser;
}

void ServerContext::stopBackgroundScan() {
  // Checks whether it runs first, so a stop on a stopped initiator and a start on a running one do
  // nothing.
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
  // Holds the context until the start has run on dataSyncQueue.
  dataSyncQueue->async([self = shared_from_this()] { self->startBackgroundScanIfStopped(); });
}

} // namespace lmr
