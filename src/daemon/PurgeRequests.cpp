#include "daemon/CleaningRequestScope.h"
#include "daemon/FreedMemory.h"
#include "daemon/PurgeRequest.h"
#include "daemon/RequestHandlers.h"
#include "daemon/ServerContext.h"
#include "daemon/WorkItemWithSelf.h"
#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "foundation/RemoteMessageMethod.h"
#include "platform/Accounts.h"
#include "platform/Platform.h"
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

// Whom a purge acts for: an untrusted peer itself, whatever it names; a trusted peer the user the
// group names, or itself when that names no account.
uid_t purgeUserOf(const PeerIdentity& peer, const std::string& userName) {
  if (!peer.trusted || userName.empty()) {
    return peer.uid;
  }
  const std::optional<platform::Account> account =
      platform::Platform::current().accounts->userNamed(userName);
  return account ? account->uid : peer.uid;
}

// The purge work item's body; appends one reply entry per group purged and stored. A group
// whose stored scan cannot be read is not purged: nothing is removed without the scan it was
// found by. A group whose purge cannot be stored gets no entry. Either is logged and the purge
// goes on with the next group, as it does after a module that cannot be built, and after a
// module of an untrusted peer whose path is not reached from its home.
void purgeModules(ServerContext& context, PurgeRequest& request, const PeerIdentity& peer,
                  const LMRPreferences& purgePreferences, bool postponed,
                  const std::optional<platform::FileReader>& readFor,
                  const std::shared_ptr<dispatch::WorkItem>& workItem, nlohmann::json& entries) {
  // Neither trusted nor the console user: its purge runs are kept within the store's allowance
  // for all such users.
  const bool otherUser = !peer.trusted && !postponed;
  for (nlohmann::json& module : request.modules) {
    if (workItem->isCancelled()) {
      break;
    }
    if (!peer.trusted) {
      if (const auto reached = pathReachedFromHome(module, peer); !reached) {
        QLog("Purge module left out for uid %@: %@", peer.uid, reached.error());
        module = nullptr;
        continue;
      }
    }
    auto built = ScanGroup::make(module, request.userName);
    // The group holds what it needs of the module: the module's keys go now, not after the purge.
    module = nullptr;
    if (!built) {
      QLog("ScanGroupError: %@", errorText(built.error()));
      if (postponed) {
        context.restartBackgroundScanLater();
      }
      continue;
    }
    const std::shared_ptr<ScanGroup> group = std::move(*built);
    // Whatever the stored scan holds, an unprivileged peer's purge takes only what the peer
    // could remove itself.
    group->readFor = readFor;
    group->purgeFor = purgeUserOf(peer, group->user);
    group->purgeTrusted = peer.trusted;
    const std::string groupName(rawValue(group->name));
    bool stored = true;
    if (group->name != ScanGroupName::memory) {
      context.lmrQueue->sync([&] {
        stored = context.withStore([&](LMRData& data) {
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
      QLog("Purge of %@ skipped: its scan could not be read", groupName);
      continue;
    }
    QLog("XXXXXXX -> Scangroup to purge %@", groupName);
    const std::uint64_t cleaned = group->purge(workItem);
    std::uint64_t total = 0;
    context.lmrQueue->sync([&] {
      stored = context.withStore([&](LMRData& data) {
        ScanGroupRecord record = group->record();
        record.untrusted = otherUser;
        data.store(record, false, true);
        if (group->name != ScanGroupName::memory) {
          total = data.calcTotalCleaned(groupName);
        }
      });
    });
    if (!stored) {
      QLog("Purge of %@ not answered: it could not be stored", groupName);
      continue;
    }
    if (group->name == ScanGroupName::memory) {
      total = MemorySanitizer().totalBytes();
    }
    entries.push_back(purgedModuleEntry(group->name, cleaned, total));
  }
}

// On scanQueue, or on the queue of the peer's uid for `otherUser`. `peer` sent the request;
// `postponed`, whether the request stopped the background scan. Only a purge of a trusted peer or
// of the console user (not `otherUser`) dates the last complete clean, which every client shows.
void purgeWork(ServerContext& context, const std::shared_ptr<IPCConnection>& connection,
               nlohmann::json parameters, const std::shared_ptr<dispatch::Queue>& requestQueue,
               const PeerIdentity& peer, bool postponed, bool otherUser) {
  const auto restartBackgroundScan = [&] {
    if (postponed) {
      context.restartBackgroundScanLater();
    }
  };
  std::optional<PurgeRequest> request = PurgeRequest::from(std::move(parameters));
  if (!request) {
    QLog("Parameters not present");
    restartBackgroundScan();
    return;
  }
  nlohmann::json entries = nlohmann::json::array();
  const LMRPreferences purgePreferences = context.preferences();
  const std::optional<platform::FileReader> readFor =
      readerOf(peer, *platform::Platform::current().fileSystem);
  // The body runs while this thread waits for it, so it may use what lives here.
  const auto workItem = makeWorkItemWithSelf([&](const std::shared_ptr<dispatch::WorkItem>& item) {
    purgeModules(context, *request, peer, purgePreferences, postponed, readFor, item, entries);
  });
  context.socketLockQueue->sync([&] {
    context.recordRunning(false, otherUser, RunningOperation{workItem, peer.uid, postponed});
  });
  requestQueue->sync([&] { workItem->perform(); });
  if (workItem->isCancelled()) {
    // What was purged before the cancel stays purged and stored; "cancelPurge" has started the
    // background scan again.
    QLog("Purge operation cancelled. Be careful!");
    context.socketLockQueue->sync([&] { context.forgetRunning(false, otherUser, peer.uid); });
    return;
  }

  const bool datesCompleteClean = request->isCompletePurge == true && !otherUser;
  if (request->isCompletePurge == true && otherUser) {
    QLog("Last complete clean left as it was: uid %@ is neither trusted nor the console user",
         peer.uid);
  }
  std::optional<Date> lastCompleteClean;
  bool historyStored = true;
  context.lmrQueue->sync([&] {
    historyStored = context.withStore([&](LMRData& data) {
      const std::shared_ptr<MOCleanHistory> history = data.getCleanHistory();
      lastCompleteClean = history->lastCompleteCleanDate;
      if (datesCompleteClean) {
        const Date now = Date::now();
        history->lastCompleteCleanDate = now;
        data.update();
        lastCompleteClean = now;
      }
    });
  });
  context.socketLockQueue->sync([&] { context.forgetRunning(false, otherUser, peer.uid); });
  // What was purged is answered all the same: the files are gone.
  if (!historyStored) {
    QLog("Purge answered without the last complete clean: the store failed");
    lastCompleteClean.reset();
  }

  auto reply = std::make_shared<const IPCMessage>(
      purgeResultsMessage(std::move(entries), request->isCompletePurge, lastCompleteClean));
  // Serialised here rather than on dataSyncQueue, which every client waits on.
  reply->text();
  context.dataSyncQueue->async(
      [self = context.shared_from_this(), connection, reply = std::move(reply), postponed] {
        if (postponed) {
          self->startBackgroundScanIfStopped();
        }
        connection->scheduleResponse(reply);
      });
  // Handed to dataSyncQueue after the reply, so the client reads "purgeResults" first.
  sendBackgroundScanResults(context, connection);
}

} // namespace

namespace requests {

void purge(ServerContext& context, const Request& request) {
  QLog("Purge requested: %@", request.connection->receivedRequest());
  std::optional<ServerContext::CleaningAdmission> admission =
      context.admitCleaning(request.peer, "purge");
  if (!admission) {
    return;
  }
  const bool postponed = admission->postponed;
  const auto parameters = request.message.find(RemoteMessageKey::parameters);
  if (parameters == request.message.end() || !parameters->is_object()) {
    QLog("Parameters not present");
    if (postponed) {
      context.startBackgroundScanIfStopped();
    }
    return;
  }
  auto requestQueue = dispatch::Queue::serial("com.northwick.lmr.purge.queue.DispatchWorkItem");
  const bool otherUser = admission->otherUser;
  admission->queue->async([self = context.shared_from_this(), connection = request.connection,
                           parameters = std::move(*parameters),
                           requestQueue = std::move(requestQueue), peer = request.peer, postponed,
                           otherUser, place = std::move(admission->place),
                           pending = request.connection->awaitReply()]() mutable {
    purgeWork(*self, connection, std::move(parameters), requestQueue, peer, postponed, otherUser);
    FreedMemory::returnSoon();
  });
}

void cancelPurge(ServerContext& context, const Request& request) {
  QLog("Cancel purge operation");
  std::vector<RunningOperation> running;
  // Judged again here: the purges that run now may not be the ones the dispatcher saw.
  if (!context.cancelRunning(RemoteMessageMethod::cancelPurge, request.peer, running)) {
    return;
  }
  if (postponesAny(running, context.postponesBackgroundScan(request.peer))) {
    context.startBackgroundScanIfStopped();
  }
}

} // namespace requests

} // namespace lmr
