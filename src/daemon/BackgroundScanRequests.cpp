#include "daemon/BackgroundScanResults.h"
#include "daemon/ConsoleUserName.h"
#include "daemon/LMRBackgroundScanInitiator.h"
#include "daemon/RequestPolicy.h"
#include "daemon/UnixSocketIPCServer.h"
#include "foundation/QLog.h"
#include "scan/ScanGroup.h"
#include "store/LMRData.h"

namespace lmr {

void UnixSocketIPCServer::setupBackgroundScan() {
  std::optional<Date> lastCompletedScanDate;
  lmrQueue_->sync([&] {
    withStore([&](LMRData& data) { lastCompletedScanDate = data.lastBackgroundScanDate(); });
  });
  backgroundScanInitiator_ = LMRBackgroundScanInitiator::make(lastCompletedScanDate);
  backgroundScanInitiator_->setup(std::weak_ptr<LMRBackgroundScanHandler>(weak_from_this()),
                                  dataSyncQueue_);
  backgroundScanInitiator_->start();
}

void UnixSocketIPCServer::stopBackgroundScan() {
  if (backgroundScanInitiator_ && backgroundScanInitiator_->running()) {
    backgroundScanInitiator_->stop();
  }
}

void UnixSocketIPCServer::startBackgroundScanIfStopped() {
  if (backgroundScanInitiator_ && !backgroundScanInitiator_->running()) {
    backgroundScanInitiator_->start();
  }
}

void UnixSocketIPCServer::restartBackgroundScanLater() {
  dataSyncQueue_->async([self = shared_from_this()] { self->startBackgroundScanIfStopped(); });
}

std::optional<std::string> UnixSocketIPCServer::userName() {
  return consoleUserName(*accounts_);
}

void UnixSocketIPCServer::scanInitiator(LMRBackgroundScanInitiator& /*initiator*/,
                                        const std::vector<std::shared_ptr<ScanGroup>>& didScan) {
  lmrQueue_->async([self = shared_from_this(), groups = didScan] {
    // Read in the same block, before the next group is stored: each push shows the results as
    // this group left them.
    std::optional<std::string> consoleUser = loggedInConsoleUser(*self->accounts_);
    std::shared_ptr<const IPCMessage> message;
    const bool stored = self->withStore([&](LMRData& data) {
      std::vector<MOScanGroup> rows;
      rows.reserve(groups.size());
      for (const auto& group : groups) {
        rows.push_back(data.store(group->record()));
      }
      data.store(rows);
      message = std::make_shared<const IPCMessage>(self->backgroundScanResults(consoleUser));
    });
    if (!stored) {
      QLog("Background scan results not stored");
      return;
    }
    // Serialised here rather than on dataSyncQueue, which every client waits on.
    message->text();
    self->dataSyncQueue_->async(
        [self, consoleUser = std::move(consoleUser), message = std::move(message)] {
          std::vector<std::shared_ptr<IPCConnection>> connections;
          self->socketLockQueue_->sync([&] { connections = self->registry_.connections(); });
          for (const auto& connection : self->backgroundResultsReaders(connections, consoleUser)) {
            connection->schedulePush(message);
          }
        });
  });
}

void UnixSocketIPCServer::scanInitiator(LMRBackgroundScanInitiator& /*initiator*/,
                                        Date /*didCompleteScanAt*/) {}

void UnixSocketIPCServer::getBackgroundScanResults(const std::shared_ptr<IPCConnection>& connection,
                                                   const nlohmann::json& /*params*/) {
  // The connection gets the results of the user it was judged against, even when someone
  // else logs in meanwhile.
  std::optional<std::string> consoleUser = loggedInConsoleUser(*accounts_);
  if (backgroundResultsReaders({connection}, consoleUser).empty()) {
    QLog("Background scan results not sent: the peer may not read them");
    return;
  }
  // Read, merged and assembled on the one serial store queue and handed over on the serial
  // dataSyncQueue, so that results reach a client in the order they were read: an older read
  // never arrives after a newer one.
  lmrQueue_->async([self = shared_from_this(), connection, consoleUser = std::move(consoleUser),
                    pending = connection->awaitReply()] {
    std::shared_ptr<const IPCMessage> message;
    if (!self->withStore([&](LMRData&) {
          message = std::make_shared<const IPCMessage>(self->backgroundScanResults(consoleUser));
        })) {
      return;
    }
    message->text();
    self->dataSyncQueue_->async(
        [connection, message = std::move(message)] { connection->scheduleResponse(message); });
  });
}

nlohmann::json
UnixSocketIPCServer::backgroundScanResults(const std::optional<std::string>& consoleUser) {
  return backgroundScanResultsMessage(readBackgroundScanResults(*lmrData_, consoleUser));
}

std::vector<std::shared_ptr<IPCConnection>> UnixSocketIPCServer::backgroundResultsReaders(
    const std::vector<std::shared_ptr<IPCConnection>>& candidates,
    const std::optional<std::string>& consoleUser) {
  std::vector<std::pair<std::shared_ptr<IPCConnection>, PeerIdentity>> live;
  socketLockQueue_->sync([&] {
    for (const auto& connection : candidates) {
      if (std::optional<PeerIdentity> peer = registry_.peerOf(*connection)) {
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

} // namespace lmr
