#pragma once

#include "daemon/ConnectionRegistry.h"
#include "daemon/PeerIdentity.h"
#include "daemon/UidRateLimit.h"
#include "dispatch/Queue.h"
#include "dispatch/WorkItem.h"
#include "foundation/IPCConnection.h"
#include "foundation/RemoteMessageMethod.h"
#include "models/LMRPreferences.h"
#include "platform/Accounts.h"
#include "platform/UnixSocket.h"
#include "sanitizers/ScanBounds.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace lmr {

class LMRBackgroundScanInitiator;
class LMRData;

// A cancellable operation a client started, with the uid of the peer that started it.
struct RunningOperation {
  std::shared_ptr<dispatch::WorkItem> workItem;
  uid_t startedBy = 0;
  // It stopped the background scan (it was root's or the console user's), which starts again
  // when it ends.
  bool postponesBackgroundScan = false;
};

// Whether a cancel starts the background scan again: when one of the operations it cancelled had
// stopped it, or, when it cancelled none, when the canceller's own work would have
// (`cancellerPostpones`).
inline bool postponesAny(const std::vector<RunningOperation>& cancelled, bool cancellerPostpones) {
  if (cancelled.empty()) {
    return cancellerPostpones;
  }
  for (const RunningOperation& operation : cancelled) {
    if (operation.postponesBackgroundScan) {
      return true;
    }
  }
  return false;
}

// What the request server and its handlers share: the connections with their peers, the store,
// the preferences, the running operations, the background scan and the queues. One per server;
// work a handler hands to another queue holds it, so it lives as long as that work.
//
// Queues: socketLockQueue is the guard of the connection registry, the preferences and the
// running operations (short synchronous blocks that never wait for another queue and never
// write to a client); dataSyncQueue runs every connection callback, the dispatcher, every
// handler and every call into the background scan initiator; lmrQueue every store access;
// scanQueue the scans and purges of root, of the other trusted peers and of the console user, one
// at a time. Every other uid's run one at a time on a serial queue of that uid's own, made with
// its first scan or purge and dropped with its last, so that no uid's long scan or purge keeps
// the trusted peers', the console user's or another uid's waiting. No bound is set on how many
// uids' queues run at once: a bound of N would let N uids holding long scans keep every other
// uid waiting again. What that costs is bounded all the same: each uid has at most
// maxQueuedWorkPerUid scans and purges queued, one of them running, and only root can start
// processes under as many uids.
//
// A scan or purge of root or of the console user stops the background scan, and every way out
// of the request starts it again; other peers' leave it alone.
class ServerContext : public std::enable_shared_from_this<ServerContext> {
public:
  explicit ServerContext(std::shared_ptr<platform::Accounts> accounts);
  ~ServerContext();
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;

  // Detaches, stops and closes one connection and forgets it; again for the same connection,
  // nothing happens.
  void stopConnection(const std::shared_ptr<IPCConnection>& connection);
  // On dataSyncQueue: stops accepting, closes every connection, cancels the running
  // operations, lets the store queue finish what it holds, withdraws the agent link's service
  // (its socket file), writes the log out and ends the process with status 0.
  [[noreturn]] void shutdown();

  // A copy of the current preferences; never waits for the store. Until they are loaded, the
  // defaults, and a load is started on lmrQueue (again at a later call while the store cannot be
  // read).
  LMRPreferences preferences();
  // On lmrQueue: loads the preferences from the store (storing the defaults when it holds none),
  // unless they are loaded already. The server does it once before it serves.
  void loadPreferences();

  // On lmrQueue: runs the body on the store, opening the store first when it is not open. False
  // when the store cannot be opened or the body met a store failure (disk full, read-only, I/O
  // error): the failure is logged where it was met, the call's changes are rolled back, and the
  // next call tries the store again. The request that needed it is answered as a failed one.
  bool withStore(const std::function<void(LMRData&)>& body);

  // On dataSyncQueue, for "cancelScan" or "cancelPurge": cancels the running scans or purges
  // (one on each queue at most) that the peer may cancel (mayCancel): a trusted peer every one,
  // another the one its own uid started. They are judged and cancelled in one
  // block on socketLockQueue, so that the operations judged are the ones cancelled, and gives
  // them in `cancelled`; when some run and the peer may cancel none, logs the refusal and gives
  // false. Nothing running is no refusal.
  bool cancelRunning(RemoteMessageMethod method, const PeerIdentity& peer,
                     std::vector<RunningOperation>& cancelled);
  // Under socketLockQueue: the uid the cancel rule sees as the starter of the running scans (or
  // purges): `uid` itself when one of them is its own, else that of any running one; none when
  // none runs.
  std::optional<uid_t> runningStartedBy(bool scans, uid_t uid) const;
  // Under socketLockQueue: records the scan (`scan`) or purge that starts on the queue of its
  // admission (scanQueue, or for `otherUser` the starter's own), for the cancels; and forgets it
  // when it ends.
  void recordRunning(bool scan, bool otherUser, const RunningOperation& operation);
  void forgetRunning(bool scan, bool otherUser, uid_t startedBy);

  // Scans and purges one untrusted uid may have waiting or running at once: each holds its
  // request's parameters until it is done.
  static constexpr std::size_t maxQueuedWorkPerUid = 4;
  // The same for the user at the console, whom the product serves: its own client sends a scan
  // of every group back to back, then a purge of each (18), and a second client may do the same.
  static constexpr std::size_t maxQueuedWorkOfConsoleUser = 64;
  // A place among the uid's queued scans and purges, given back when the last copy goes; none,
  // after a log line, when the uid holds `limit` already.
  std::shared_ptr<const void> takeQueuedWorkPlace(uid_t uid, std::string_view method,
                                                  std::size_t limit = maxQueuedWorkPerUid);

  // What a scan or purge holds from its admission on: its place among the uid's queued work
  // (none for a trusted peer, which may stop the daemon anyway), whether it stopped the
  // background scan, which it then starts again when it ends, whether the peer is neither
  // trusted nor the console user, and the queue it waits and runs on: scanQueue, or for such a
  // peer its uid's own (which lives while the place does).
  struct CleaningAdmission {
    std::shared_ptr<const void> place;
    bool postponed = false;
    bool otherUser = false;
    std::shared_ptr<dispatch::Queue> queue;
  };
  // On dataSyncQueue. Nothing, after a log line, when the peer's uid has no place left.
  std::optional<CleaningAdmission> admitCleaning(const PeerIdentity& peer, std::string_view method);

  // Whether the peer's scan or purge postpones the background scan: root's and the console
  // user's do, so that no other user can keep it from ever running.
  bool postponesBackgroundScan(const PeerIdentity& peer) const;

  // On dataSyncQueue.
  void stopBackgroundScan();
  void startBackgroundScanIfStopped();
  // From any queue: starts the background scan again on dataSyncQueue.
  void restartBackgroundScanLater();

  const std::shared_ptr<dispatch::Queue> socketLockQueue;
  const std::shared_ptr<dispatch::Queue> scanQueue;
  const std::shared_ptr<dispatch::Queue> lmrQueue;
  const std::shared_ptr<dispatch::Queue> dataSyncQueue;
  const std::shared_ptr<platform::Accounts> accounts;

  // Under socketLockQueue: the registry, the running operations and the preferences.
  ConnectionRegistry registry;
  std::optional<RunningOperation> dispatchWorkItemScan;
  std::optional<RunningOperation> dispatchWorkItemPurge;
  // The scans and purges running on the queues of the other users, by uid.
  std::map<uid_t, RunningOperation> otherUsersScans;
  std::map<uid_t, RunningOperation> otherUsersPurges;
  // The scans and purges of each uid waiting or running; a uid without any has no entry.
  std::map<uid_t, std::size_t> queuedWork;
  // The queue of each other user that has scans or purges waiting or running.
  std::map<uid_t, std::shared_ptr<dispatch::Queue>> otherUsersScanQueues;
  // None until loadPreferences() has read them.
  std::optional<LMRPreferences> loadedPreferences;
  // A load is queued on lmrQueue.
  bool preferencesLoading = false;
  // The "preferences" message for loadedPreferences, made at the first request after each
  // change: clients ask for it far more often than the preferences change.
  std::shared_ptr<const IPCMessage> preferencesMessage;
  // Reported events one uid may store a minute (after a burst as large), so that no user can
  // grow the store without end.
  static constexpr std::size_t eventsPerMinute = 8;
  UidRateLimit eventRate{static_cast<double>(eventsPerMinute),
                         std::chrono::nanoseconds(std::chrono::minutes(1)) / eventsPerMinute};

  // What the scans of every uid that is neither trusted nor the console user hold together while
  // they collect and until their replies are made.
  const std::shared_ptr<ScanPool> untrustedScans = ScanPool::forUntrustedPeers();

  // Used on lmrQueue only, through withStore(); none while the store cannot be opened.
  std::unique_ptr<LMRData> lmrData;
  // Made by the background set-up; used on dataSyncQueue only.
  std::shared_ptr<LMRBackgroundScanInitiator> backgroundScanInitiator;

  // The listening socket, once listening; shutdown() closes it.
  std::mutex listenSocketMutex;
  std::shared_ptr<platform::UnixListener> listenSocket;
  // False once shutdown() has begun: the accept loop then ends.
  std::atomic<bool> continueRunning{true};

private:
  // Under socketLockQueue: `visit` on every running scan (`scans`) or purge, on every queue.
  template <class Visit> void forEachRunning(bool scans, Visit visit);
};

// Ends the process once the log has written everything logged so far. Static destructors are
// skipped on purpose: queue threads may still be running.
[[noreturn]] void exitProcess(int status);

} // namespace lmr
