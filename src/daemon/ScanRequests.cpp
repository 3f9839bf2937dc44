#include "daemon/UnixSocketIPCServer.h"
#include "daemon/WorkItemWithSelf.h"
#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "scan/ScanGroup.h"
#include "store/LMRData.h"

namespace lmr {

void UnixSocketIPCServer::scan(const std::shared_ptr<IPCConnection>& connection,
                               const nlohmann::json& params, uid_t startedBy) {
  stopBackgroundScan();
  LMRPreferences scanPreferences = preferences();
  QLog("Scan requested");
  scanQueue_->async([self = shared_from_this(), connection, params,
                     scanPreferences = std::move(scanPreferences), startedBy,
                     pending = connection->awaitReply()] {
    self->scanWork(connection, params, scanPreferences, startedBy);
  });
}

void UnixSocketIPCServer::scanWork(const std::shared_ptr<IPCConnection>& connection,
                                   const nlohmann::json& params,
                                   const LMRPreferences& scanPreferences, uid_t startedBy) {
  const auto parameters = params.find(RemoteMessageKey::parameters);
  if (parameters == params.end() || !parameters->is_object()) {
    QLog("Parameters not present");
    restartBackgroundScanLater();
    return;
  }
  auto built = ScanGroup::make(*parameters, "");
  if (!built) {
    restartBackgroundScanLater();
    QLog("ScanGroupError: %@", errorText(built.error()));
    return;
  }
  const std::shared_ptr<ScanGroup> group = std::move(*built);
  group->preferences = scanPreferences;

  const auto requestQueue =
      dispatch::Queue::serial("com.northwick.lmr.scan.queue.dispatchWorkItem");
  const auto workItem = makeWorkItemWithSelf(
      [group](const std::shared_ptr<dispatch::WorkItem>& item) { group->scan(item); });
  socketLockQueue_->sync([&] { dispatchWorkItemScan_ = RunningOperation{workItem, startedBy}; });
  requestQueue->sync([&] { workItem->perform(); });
  socketLockQueue_->sync([&] { dispatchWorkItemScan_.reset(); });
  if (workItem->isCancelled()) {
    // "cancelScan" has started the background scan again; a cancelled scan leaves no trace.
    QLog("Scan operation cancelled. Be careful!");
    return;
  }

  // Stored before the reply, even for a client that has gone meanwhile: the next purge of the
  // group works on it.
  bool stored = false;
  lmrQueue_->sync([&] {
    stored = withStore([&](LMRData& data) { data.store(group->record(), true, false); });
  });
  if (!stored) {
    QLog("Scan results not sent: they could not be stored");
    restartBackgroundScanLater();
    return;
  }
  auto reply = std::make_shared<const IPCMessage>(
      nlohmann::json{{RemoteMessageKey::method, rawValue(RemoteMessageMethod::scanResults)},
                     {RemoteMessageKey::parameters, group->asDictionary()}});
  // Serialised here rather than on dataSyncQueue, which every client waits on.
  reply->text();
  dataSyncQueue_->async([self = shared_from_this(), connection, reply = std::move(reply)] {
    self->startBackgroundScanIfStopped();
    connection->scheduleResponse(reply);
  });
}

void UnixSocketIPCServer::cancelScan(const std::shared_ptr<IPCConnection>& /*connection*/) {
  QLog("Cancel scan operation");
  std::shared_ptr<dispatch::WorkItem> running;
  socketLockQueue_->sync([&] {
    if (dispatchWorkItemScan_) {
      running = dispatchWorkItemScan_->workItem;
    }
  });
  if (running) {
    running->cancel();
  }
  startBackgroundScanIfStopped();
}

} // namespace lmr
