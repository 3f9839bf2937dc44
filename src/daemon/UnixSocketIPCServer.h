#pragma once

#include "daemon/ConnectionRegistry.h"
#include "daemon/LMRBackgroundScanHandler.h"
#include "daemon/PeerIdentity.h"
#include "daemon/UidRateLimit.h"
#include "dispatch/Queue.h"
#include "dispatch/WorkItem.h"
#include "foundation/IPCConnection.h"
#include "foundation/IPCConnectionDelegate.h"
#include "foundation/RemoteMessageMethod.h"
#include "models/LMRPreferences.h"
#include "platform/Accounts.h"
#include "platform/UnixSocket.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

class LMRBackgroundScanInitiator;
class LMRData;
struct PurgeRequest;

// A cancellable operation a client started, with the uid of the peer that started it.
struct RunningOperation {
  std::shared_ptr<dispatch::WorkItem> workItem;
  uid_t startedBy = 0;
};

// The daemon's request server: it listens on the daemon's socket, accepts local clients, routes
// each request to its handler after checking who sent it, and owns what the handlers share:
// the store, the preferences, the running operations and the queues. One per process, living
// until the process ends.
//
// Queues: socketLockQueue is the guard of the connection registry, the preferences and the
// running operations (short synchronous blocks that never wait for another queue and never
// write to a client); dataSyncQueue runs every connection callback, the dispatcher and every
// call into the background scan initiator; lmrQueue every store access; scanQueue the scans
// and purges, one at a time.
//
// It is also the handler of the daily background scan: it scans for the console user, stores
// each background group and pushes the background results to the connections that may read
// them. A client's scan or purge stops the background scan, and every way out of the request
// starts it again.
class UnixSocketIPCServer final : public IPCConnectionDelegate,
                                  public LMRBackgroundScanHandler,
                                  public std::enable_shared_from_this<UnixSocketIPCServer> {
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  static constexpr std::string_view queueLabel =
      "com.northwick.UnixSocketIPCServer.socketLockQueue";
  static constexpr int listenBacklog = 50;
  // How long one write may wait for a client to read before its connection is closed.
  static constexpr std::chrono::seconds writeTimeout{10};
  // New connections one uid may open: a burst, then this many a second.
  static constexpr std::size_t connectionBurst = 64;
  static constexpr std::size_t connectionsPerSecond = 50;
  // Reported events one uid may store a minute, so that no user can grow the store without end.
  static constexpr std::size_t eventsPerMinute = 8;
  // The pause before accepting again when the daemon is out of descriptors or memory.
  static constexpr std::chrono::milliseconds acceptRetryPause{100};

  // Opens the store (one that cannot be opened is tried again at each request that needs it,
  // while the requests that need none are served) and removes the socket an earlier run left. None,
  // after a log line, when the socket's place is unsafe or the old socket cannot be removed.
  static std::shared_ptr<UnixSocketIPCServer> make();
  UnixSocketIPCServer(Passkey, std::shared_ptr<platform::Accounts> accounts,
                      std::string socketPath);
  ~UnixSocketIPCServer() override;
  UnixSocketIPCServer(const UnixSocketIPCServer&) = delete;
  UnixSocketIPCServer& operator=(const UnixSocketIPCServer&) = delete;

  // Starts accepting clients on a global queue and parks the calling thread for good.
  [[noreturn]] void run();

  // Detaches, stops and closes one connection and forgets it; again for the same connection,
  // nothing happens.
  void stopConnection(const std::shared_ptr<IPCConnection>& connection);
  // On dataSyncQueue: stops accepting, closes every connection, cancels the running
  // operations, lets the store queue finish what it holds, writes the log out and ends the
  // process with status 0.
  [[noreturn]] void shutdownServer();

  // On dataSyncQueue: checks the request against its peer and hands it to its handler.
  void commandProcessor(const std::shared_ptr<IPCConnection>& connection,
                        const nlohmann::json& params);

  void connection(const std::shared_ptr<IPCConnection>& connection,
                  const std::optional<nlohmann::json>& didReceiveMessage,
                  const std::optional<platform::SocketError>& error) override;
  void connection(const std::shared_ptr<IPCConnection>& connection,
                  const std::optional<IPCWriteError>& didWriteWithError) override;
  // A successful write needs nothing from the server.
  bool wantsSuccessfulWrites() const override { return false; }

  // The background scan's handler, called on dataSyncQueue.
  std::optional<std::string> userName() override;
  // A copy of the current preferences, loaded from the store (or the defaults) on first use.
  // Never entered on lmrQueue before the first load.
  LMRPreferences preferences() override;
  void scanInitiator(LMRBackgroundScanInitiator& initiator,
                     const std::vector<std::shared_ptr<ScanGroup>>& didScan) override;
  void scanInitiator(LMRBackgroundScanInitiator& initiator, Date didCompleteScanAt) override;

private:
  // On lmrQueue: runs the body on the store, opening the store first when it is not open. False
  // when the store cannot be opened or the body met a store failure (disk full, read-only, I/O
  // error): the failure is logged, the call's changes are rolled back, and the next call tries
  // the store again. The request that needed it is then answered as a failed one: no reply.
  bool withStore(const std::function<void(LMRData&)>& body);

  void acceptClients();
  [[noreturn]] void failToListen(const std::string& line, const std::string& reason);
  void addNewConnection(const std::shared_ptr<platform::UnixSocket>& socket);
  // The peer of the connection when it may send the request; none, after a log line for a
  // refusal, when not.
  std::optional<PeerIdentity> peerToServe(const std::shared_ptr<IPCConnection>& connection,
                                          RemoteMessageMethod method, const nlohmann::json& params);

  // Preferences requests.
  void getPreferences(const std::shared_ptr<IPCConnection>& connection);
  // The "preferences" message for the current preferences.
  std::shared_ptr<const IPCMessage> preferencesMessage();
  void updatePreferences(const std::shared_ptr<IPCConnection>& connection,
                         const nlohmann::json& params);
  void sendGetPreferencesToAnotherConnections(const std::shared_ptr<IPCConnection>& connection,
                                              const nlohmann::json& params);

  // Cleaning history and reported events.
  void getCleaningHistory(const std::shared_ptr<IPCConnection>& connection);
  // At most eventsPerMinute from one uid (after a burst as large); the others are dropped with a
  // log line at the first of a streak.
  void reportEvent(const std::shared_ptr<IPCConnection>& connection, const nlohmann::json& params,
                   uid_t reportedBy);

  // Scan and purge requests. The handlers run on dataSyncQueue and return at once; the work
  // runs on scanQueue, inside a work item that the cancel requests reach through the fields.
  // `startedBy` is the uid of the peer that sent the request.
  void scan(const std::shared_ptr<IPCConnection>& connection, const nlohmann::json& params,
            uid_t startedBy);
  void cancelScan(const std::shared_ptr<IPCConnection>& connection);
  void purge(const std::shared_ptr<IPCConnection>& connection, const nlohmann::json& params,
             uid_t startedBy);
  void cancelPurge(const std::shared_ptr<IPCConnection>& connection);
  void scanWork(const std::shared_ptr<IPCConnection>& connection, const nlohmann::json& params,
                const LMRPreferences& preferences, uid_t startedBy);
  void purgeWork(const std::shared_ptr<IPCConnection>& connection, const nlohmann::json& parameters,
                 const std::shared_ptr<dispatch::Queue>& requestQueue, uid_t startedBy);
  // The purge work item's body; appends one reply entry per group purged. False when the store
  // failed, which ends the purge.
  bool purgeModules(const PurgeRequest& request, const LMRPreferences& preferences,
                    const std::shared_ptr<dispatch::WorkItem>& workItem, nlohmann::json& entries);

  // The background scan.
  void setupBackgroundScan();
  // On dataSyncQueue.
  void stopBackgroundScan();
  void startBackgroundScanIfStopped();
  // From any queue: starts the background scan again on dataSyncQueue.
  void restartBackgroundScanLater();

  // Background results: sends one "backgroundScanResults" message, the console user's, to the
  // connection when its peer may read them (the parameters are not read). Returns at once, from
  // any queue.
  void getBackgroundScanResults(const std::shared_ptr<IPCConnection>& connection,
                                const nlohmann::json& params);
  // On lmrQueue: the message with that user's results.
  nlohmann::json backgroundScanResults(const std::optional<std::string>& consoleUser);
  // The connections whose peers may read the results while `consoleUser` is at the console
  // (who may have changed since they connected); stopped connections are left out.
  std::vector<std::shared_ptr<IPCConnection>>
  backgroundResultsReaders(const std::vector<std::shared_ptr<IPCConnection>>& candidates,
                           const std::optional<std::string>& consoleUser);

  std::mutex listenSocketMutex_;
  std::shared_ptr<platform::UnixListener> listenSocket_;
  std::atomic<bool> continueRunning_{true};
  std::shared_ptr<dispatch::Queue> socketLockQueue_;
  // Under socketLockQueue: the registry, the running operations and the preferences.
  ConnectionRegistry registry_;
  UidRateLimit eventRate_{static_cast<double>(eventsPerMinute),
                          std::chrono::nanoseconds(std::chrono::minutes(1)) / eventsPerMinute};
  UidRateLimit connectionRate_{static_cast<double>(connectionBurst),
                               std::chrono::nanoseconds(std::chrono::seconds(1)) /
                                   connectionsPerSecond};
  std::optional<RunningOperation> dispatchWorkItemScan_;
  std::optional<RunningOperation> dispatchWorkItemPurge_;
  std::optional<LMRPreferences> preferences_;
  // The "preferences" message for preferences_, made at the first request after each change:
  // clients ask for it far more often than the preferences change.
  std::shared_ptr<const IPCMessage> preferencesMessage_;
  // Used on lmrQueue only, through withStore(); none while the store cannot be opened.
  std::unique_ptr<LMRData> lmrData_;
  std::shared_ptr<dispatch::Queue> scanQueue_;
  std::shared_ptr<dispatch::Queue> lmrQueue_;
  std::shared_ptr<dispatch::Queue> dataSyncQueue_;
  std::shared_ptr<platform::Accounts> accounts_;
  std::string socketPath_;
  // Made by the background set-up; used on dataSyncQueue only.
  std::shared_ptr<LMRBackgroundScanInitiator> backgroundScanInitiator_;
};

} // namespace lmr
