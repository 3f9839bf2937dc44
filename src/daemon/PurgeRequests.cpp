#include "daemon/PurgeRequest.h"
#include "daemon/UnixSocketIPCServer.h"
#include "daemon/WorkItemWithSelf.h"
#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "sanitizers/MemorySanitizer.h"
#include "scan/ScanGroup.h"
#include "store/LMRData.h"

namespace lmr {

namespace {

// The stored scan a purge merges, as its log line shows it.
struct StoredScanRun {
  const MOScanGroup& row;

  std::string description() const {
    return "<MOScanGroup " + std::to_string(row.objectID) + ": " + row.name.value_or("nil") +
           " of " + quotedDebugString(row.userName.value_or("")) + ", " + std::to_string(row.size) +
           " bytes, " + std::to_string(row.scanSubGroups.size()) + " sub-groups>";
  }
};

std::optional<StoredScanRun> logged(const std::optional<MOScanGroup>& stored) {
  if (!stored) {
    return std::nullopt;
  }
  return StoredScanRun{*stored};
}

} // namespace

void UnixSocketIPCServer::purge(const std::shared_ptr<IPCConnection>& connection,
                                const nlohmann::json& params, uid_t startedBy) {
  auto requestQueue = dispatch::Queue::serial("com.northwick.lmr.purge.queue.DispatchWorkItem");
  QLog("Purge requested: %@", connection->receivedRequest());
  stopBackgroundScan();
  const auto parameters = params.find(RemoteMessageKey::parameters);
  if (parameters == params.end() || !parameters->is_object()) {
    QLog("Parameters not present");
    startBackgroundScanIfStopped();
    return;
  }
  scanQueue_->async([self = shared_from_this(), connection, parameters = *parameters,
                     requestQueue = std::move(requestQueue), startedBy,
                     pending = connection->awaitReply()] {
    self->purgeWork(connection, parameters, requestQueue, startedBy);
  });
}

void UnixSocketIPCServer::purgeWork(const std::shared_ptr<IPCConnection>& connection,
                                    const nlohmann::json& parameters,
                                    const std::shared_ptr<dispatch::Queue>& requestQueue,
                                    uid_t startedBy) {
  const std::optional<PurgeRequest> request = PurgeRequest::from(parameters);
  if (!request) {
    QLog("Parameters not present");
    restartBackgroundScanLater();
    return;
  }
  nlohmann::json entries = nlohmann::json::array();
  const LMRPreferences purgePreferences = preferences();
  bool storeFailed = false;
  // The body runs while this thread waits for it, so it may use what lives here.
  const auto workItem = makeWorkItemWithSelf([&](const std::shared_ptr<dispatch::WorkItem>& item) {
    storeFailed = !purgeModules(*request, purgePreferences, item, entries);
  });
  socketLockQueue_->sync([&] { dispatchWorkItemPurge_ = RunningOperation{workItem, startedBy}; });
  requestQueue->sync([&] { workItem->perform(); });
  if (workItem->isCancelled()) {
    // What was purged before the cancel stays purged and stored; "cancelPurge" has started the
    // background scan again.
    QLog("Purge operation cancelled. Be careful!");
    socketLockQueue_->sync([&] { dispatchWorkItemPurge_.reset(); });
    return;
  }

  std::optional<Date> lastCompleteClean;
  lmrQueue_->sync([&] {
    storeFailed = storeFailed || !withStore([&](LMRData& data) {
                    const std::shared_ptr<MOCleanHistory> history = data.getCleanHistory();
                    lastCompleteClean = history->lastCompleteCleanDate;
                    if (request->isCompletePurge == true) {
                      lastCompleteClean = Date::now();
                      history->lastCompleteCleanDate = lastCompleteClean;
                      data.update();
                    }
                  });
  });
  socketLockQueue_->sync([&] { dispatchWorkItemPurge_.reset(); });
  if (storeFailed) {
    QLog("Purge results not sent: the store failed");
    restartBackgroundScanLater();
    return;
  }

  auto reply = std::make_shared<const IPCMessage>(
      purgeResultsMessage(std::move(entries), request->isCompletePurge, lastCompleteClean));
  reply->text();
  dataSyncQueue_->async([self = shared_from_this(), connection, reply = std::move(reply)] {
    self->startBackgroundScanIfStopped();
    connection->scheduleResponse(reply);
  });
  // Handed to dataSyncQueue after the reply, so the client reads "purgeResults" first.
  getBackgroundScanResults(connection, nlohmann::json::object());
}

bool UnixSocketIPCServer::purgeModules(const PurgeRequest& request,
                                       const LMRPreferences& purgePreferences,
                                       const std::shared_ptr<dispatch::WorkItem>& workItem,
                                       nlohmann::json& entries) {
  for (const nlohmann::json& module : request.modules) {
    if (workItem->isCancelled()) {
      break;
    }
    auto built = ScanGroup::make(module, request.userName);
    if (!built) {
      QLog("ScanGroupError: %@", errorText(built.error()));
      restartBackgroundScanLater();
      continue;
    }
    const std::shared_ptr<ScanGroup> group = std::move(*built);
    const std::string groupName(rawValue(group->name));
    // A store that fails stops the purge: nothing is removed without the scan it was found by,
    // and nothing more once a purge cannot be recorded.
    bool stored = true;
    if (group->name != ScanGroupName::memory) {
      lmrQueue_->sync([&] {
        stored = withStore([&](LMRData& data) {
          // The cleaners remove only what this scan found, so it must be a scan made for the
          // same user: another user's findings never reach this purge.
          const std::optional<MOScanGroup> found = data.loadLastScanGroup(groupName, group->user);
          QLog(logged(found));
          group->mergeStored(found);
        });
      });
      group->preferences = purgePreferences;
    }
    if (!stored) {
      return false;
    }
    QLog("XXXXXXX -> Scangroup to purge %@", groupName);
    const std::uint64_t cleaned = group->purge(workItem);
    std::uint64_t total = 0;
    lmrQueue_->sync([&] {
      stored = withStore([&](LMRData& data) {
        data.store(group->record(), false, true);
        if (group->name != ScanGroupName::memory) {
          total = data.calcTotalCleaned(groupName);
        }
      });
    });
    if (!stored) {
      return false;
    }
    if (group->name == ScanGroupName::memory) {
      total = MemorySanitizer().totalBytes();
    }
    entries.push_back(purgedModuleEntry(group->name, cleaned, total));
  }
  return true;
}

void UnixSocketIPCServer::cancelPurge(const std::shared_ptr<IPCConnection>& /*connection*/) {
  QLog("Cancel purge operation");
  std::shared_ptr<dispatch::WorkItem> running;
  socketLockQueue_->sync([&] {
    if (dispatchWorkItemPurge_) {
      running = dispatchWorkItemPurge_->workItem;
    }
  });
  if (running) {
    running->cancel();
  }
  startBackgroundScanIfStopped();
}

} // namespace lmr
