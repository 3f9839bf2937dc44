#include "daemon/CleaningRequestScope.h"
#include "daemon/FreedMemory.h"
#include "daemon/RequestHandlers.h"
#include "daemon/ServerContext.h"
#include "daemon/WorkItemWithSelf.h"
#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "foundation/RemoteMessageMethod.h"
#include "platform/Platform.h"
#include "scan/ScanGroup.h"
#include "store/LMRData.h"

namespace lmr {

namespace {

std::optional<PeerIdentity> untrustedPeer(const PeerIdentity& peer) {
  return peer.trusted ? std::nullopt : std::optional(peer);
}

// On scanQueue, or on the queue of the uid for `otherUser`. `startedBy` is the uid of the peer
// that sent the request; `postponed`, whether the request stopped the background scan;
// `untrusted`, the peer when it is not trusted, whose path is judged against the file system
// here, off the dispatcher, and for whom the scan reads only what the peer could itself.
void scanWork(ServerContext& context, const std::shared_ptr<IPCConnection>& connection,
              const nlohmann::json& params, const LMRPreferences& scanPreferences, uid_t startedBy,
              bool postponed, bool otherUser, const std::optional<PeerIdentity>& untrusted) {
  const auto restartBackgroundScan = [&] {
    if (postponed) {
      context.restartBackgroundScanLater();
    }
  };
  const auto parameters = params.find(RemoteMessageKey::parameters);
  if (parameters == params.end() || !parameters->is_object()) {
    QLog("Parameters not present");
    restartBackgroundScan();
    return;
  }
  if (untrusted) {
    if (const auto reached = pathReachedFromHome(*parameters, *untrusted); !reached) {
      QLog("Scan refused for uid %@: %@", untrusted->uid, reached.error());
      restartBackgroundScan();
      return;
    }
  }
  auto built = ScanGroup::make(*parameters, "");
  if (!built) {
    restartBackgroundScan();
    QLog("ScanGroupError: %@", errorText(built.error()));
    return;
  }
  const std::shared_ptr<ScanGroup> group = std::move(*built);
  group->preferences = scanPreferences;
  // Answered 0 as any scan that finds nothing, but not stored: it would take the place of what
  // the last scan of the group found (the background scan's, of the whole home).
  const bool searchesNoPath = group->searchesNoPath();
  if (searchesNoPath) {
    QLog("Wrong request for %@: no \"path\", the folder it searches; its result is not stored",
         rawValue(group->name));
  }
  if (untrusted) {
    group->readFor = readerOf(*untrusted, *platform::Platform::current().fileSystem);
    // The user at the console scans its whole home with its own client: its result is never cut.
    // Admission judged who that is; the queue the scan runs on says it. Every other uid's scans
    // draw from one pool together: many uids at once hold what one may.
    if (otherUser) {
      group->scanBounds = ScanBounds::forUntrustedPeer(context.untrustedScans);
    }
  }

  const auto requestQueue =
      dispatch::Queue::serial("com.northwick.lmr.scan.queue.dispatchWorkItem");
  const auto workItem = makeWorkItemWithSelf(
      [group](const std::shared_ptr<dispatch::WorkItem>& item) { group->scan(item); });
  context.socketLockQueue->sync([&] {
    context.recordRunning(true, otherUser, RunningOperation{workItem, startedBy, postponed});
  });
  requestQueue->sync([&] { workItem->perform(); });
  context.socketLockQueue->sync([&] { context.forgetRunning(true, otherUser, startedBy); });
  if (workItem->isCancelled()) {
    // "cancelScan" has started the background scan again; a cancelled scan leaves no trace.
    QLog("Scan operation cancelled. Be careful!");
    return;
  }

  // Stored before the reply, even for a client that has gone meanwhile: the next purge of the
  // group works on it. A scan that searched no path is not (see above).
  bool stored = false;
  if (!searchesNoPath) {
    context.lmrQueue->sync([&] {
      stored = context.withStore([&](LMRData& data) {
        ScanGroupRecord record = group->record();
        record.untrusted = otherUser;
        data.store(record, true, false);
      });
    });
  }
  if (!searchesNoPath && !stored) {
    QLog("Scan results not sent: they could not be stored");
    restartBackgroundScan();
    return;
  }
  // Made only once the replies already waiting for this user's clients leave room, and counted
  // with them from the moment it is made.
  connection->waitForReplyRoom();
  auto reply = std::make_shared<const IPCMessage>(
      nlohmann::json{{RemoteMessageKey::method, rawValue(RemoteMessageMethod::scanResults)},
                     {RemoteMessageKey::parameters, group->asDictionary()}});
  // Serialised here rather than on dataSyncQueue, which every client waits on.
  auto counted =
      std::make_shared<ByteBudget::Reservation>(connection->countReplyMade(reply->text().size()));
  context.dataSyncQueue->async([self = context.shared_from_this(), connection,
                                reply = std::move(reply), counted = std::move(counted),
                                postponed]() mutable {
    if (postponed) {
      self->startBackgroundScanIfStopped();
    }
    connection->scheduleResponse(reply);
    // Counted by the connection from now on.
    counted.reset();
  });
}

} // namespace

namespace requests {

void scan(ServerContext& context, const Request& request) {
  std::optional<ServerContext::CleaningAdmission> admission =
      context.admitCleaning(request.peer, "scan");
  if (!admission) {
    return;
  }
  const bool postponed = admission->postponed;
  const bool otherUser = admission->otherUser;
  LMRPreferences scanPreferences = context.preferences();
  QLog("Scan requested");
  admission->queue->async(
      [self = context.shared_from_this(), connection = request.connection, params = request.message,
       scanPreferences = std::move(scanPreferences), startedBy = request.peer.uid, postponed,
       otherUser, place = std::move(admission->place), untrusted = untrustedPeer(request.peer),
       pending = request.connection->awaitReply()] {
        scanWork(*self, connection, params, scanPreferences, startedBy, postponed, otherUser,
                 untrusted);
        FreedMemory::returnSoon();
      });
}

void cancelScan(ServerContext& context, const Request& request) {
  QLog("Cancel scan operation");
  std::vector<RunningOperation> running;
  // Judged again here: the scans that run now may not be the ones the dispatcher saw.
  if (!context.cancelRunning(RemoteMessageMethod::cancelScan, request.peer, running)) {
    return;
  }
  if (postponesAny(running, context.postponesBackgroundScan(request.peer))) {
    context.startBackgroundScanIfStopped();
  }
}

} // namespace requests

} // namespace lmr
