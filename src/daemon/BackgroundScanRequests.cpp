#include "daemon/BackgroundScanResults.h"
#include "daemon/ConsoleUserName.h"
#include "daemon/LMRBackgroundScanInitiator.h"
#include "daemon/RequestHandlers.h"
#include "daemon/RequestPolicy.h"
#include "daemon/ServerContext.h"
#include "daemon/UnixSocketIPCServer.h"
#include "foundation/QLog.h"
#include "scan/ScanGroup.h"
#include "store/LMRData.h"

namespace lmr {

namespace {

// On lmrQueue: the message with that user's results.
nlohmann::json backgroundScanResults(ServerContext& context,
                                     const std::optional<std::string>& consoleUser) {
  return backgroundScanResultsMessage(readBackgroundScanResults(*context.lmrData, consoleUser));
}

// The connections whose peers may read the results while `consoleUser` is at the console
// (who may have changed since they connected); stopped connections are left out.
std::vector<std::shared_ptr<IPCConnection>>
backgroundResultsReaders(ServerContext& context,
                         const std::vector<std::shared_ptr<IPCConnection>>& candidates,
                         const std::optional<std::string>& consoleUser) {
  std::vector<std::pair<std::shared_ptr<IPCConnection>, PeerIdentity>> live;
  context.socketLockQueue->sync([&] {
    for (const auto& connection : candidates) {
      if (std::optional<PeerIdentity> peer = context.registry.peerOf(*connection)) {
        live.emplace_back(connection, std::move(*peer));
      }
    }
  });
  std::vector<std::shared_ptr<IPCConnection>> readers;
  for (auto& [connection, peer] : live) {
    refreshConsoleUser(peer, consoleUser);
    if (mayReadBackgroundResults(peer)) {
      readers.push_back(connection);
    }
  }
  return readers;
}

} // namespace

void sendBackgroundScanResults(ServerContext& context,
                               const std::shared_ptr<IPCConnection>& connection) {
  // The connection gets the results of the user it was judged against, even when someone
  // else logs in meanwhile.
  std::optional<std::string> consoleUser = loggedInConsoleUser(*context.accounts);
  if (backgroundResultsReaders(context, {connection}, consoleUser).empty()) {
    QLog("Background scan results not sent: the peer may not read them");
    return;
  }
  // Read, merged and assembled on the one serial store queue and handed over on the serial
  // dataSyncQueue, so that results reach a client in the order they were read: an older read
  // never arrives after a newer one.
  context.lmrQueue->async([self = context.shared_from_this(), connection,
                           consoleUser = std::move(consoleUser),
                           pending = connection->awaitReply()] {
    std::shared_ptr<const IPCMessage> message;
    if (!self->withStore([&](LMRData&) {
          message = std::make_shared<const IPCMessage>(backgroundScanResults(*self, consoleUser));
        })) {
      return;
    }
    // Serialised here rather than on dataSyncQueue, which every client waits on.
    message->text();
    self->dataSyncQueue->async(
        [connection, message = std::move(message)] { connection->scheduleResponse(message); });
  });
}

void storeAndPushBackgroundScan(ServerContext& context,
                                const std::vector<std::shared_ptr<ScanGroup>>& groups) {
  context.lmrQueue->async([self = context.shared_from_this(), groups] {
    // Read in the same block, before the next group is stored: each push shows the results as
    // this group left them.
    std::optional<std::string> consoleUser = loggedInConsoleUser(*self->accounts);
    std::shared_ptr<const IPCMessage> message;
    if (!self->withStore([&](LMRData& data) {
          std::vector<MOScanGroup> rows;
          rows.reserve(groups.size());
          for (const auto& group : groups) {
            rows.push_back(data.store(group->record()));
          }
          data.store(rows);
          message = std::make_shared<const IPCMessage>(backgroundScanResults(*self, consoleUser));
        })) {
      QLog("Background scan results not stored");
      return;
    }
    message->text();
    self->dataSyncQueue->async(
        [self, consoleUser = std::move(consoleUser), message = std::move(message)] {
          std::vector<std::shared_ptr<IPCConnection>> connections;
          self->socketLockQueue->sync([&] { connections = self->registry.connections(); });
          for (const auto& connection : backgroundResultsReaders(*self, connections, consoleUser)) {
            connection->schedulePush(message);
          }
        });
  });
}

void requests::getBackgroundScanResults(ServerContext& context, const Request& request) {
  sendBackgroundScanResults(context, request.connection);
}

// The server's side of the background scan.

void UnixSocketIPCServer::setupBackgroundScan() {
  std::optional<Date> lastCompletedScanDate;
  context_->lmrQueue->sync([&] {
    context_->withStore(
        [&](LMRData& data) { lastCompletedScanDate = data.lastBackgroundScanDate(); });
  });
  context_->backgroundScanInitiator = LMRBackgroundScanInitiator::make(lastCompletedScanDate);
  context_->backgroundScanInitiator->setup(
      std::weak_ptr<LMRBackgroundScanHandler>(weak_from_this()), context_->dataSyncQueue);
  context_->backgroundScanInitiator->start();
}

std::optional<std::string> UnixSocketIPCServer::userName() {
  return consoleUserName(*context_->accounts);
}

LMRPreferences UnixSocketIPCServer::preferences() {
  return context_->preferences();
}

void UnixSocketIPCServer::scanInitiator(LMRBackgroundScanInitiator& /*initiator*/,
                                        const std::vector<std::shared_ptr<ScanGroup>>& didScan) {
  storeAndPushBackgroundScan(*context_, didScan);
}

void UnixSocketIPCServer::scanInitiator(LMRBackgroundScanInitiator& /*initiator*/,
                                        Date /*didCompleteScanAt*/) {}

} // namespace lmr
