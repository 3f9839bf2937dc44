#include "daemon/RequestPolicy.h"
#include "daemon/UnixSocketIPCServer.h"
#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"

namespace lmr {

std::optional<PeerIdentity>
UnixSocketIPCServer::peerToServe(const std::shared_ptr<IPCConnection>& connection,
                                 RemoteMessageMethod method, const nlohmann::json& params) {
  std::optional<PeerIdentity> peer;
  RequestContext context;
  socketLockQueue_->sync([&] {
    peer = registry_.peerOf(*connection);
    if (dispatchWorkItemScan_) {
      context.scanStartedBy = dispatchWorkItemScan_->startedBy;
    }
    if (dispatchWorkItemPurge_) {
      context.purgeStartedBy = dispatchWorkItemPurge_->startedBy;
    }
  });
  // A request read before its connection stopped ("quit" followed by more in the same write)
  // finds no peer any more: the connection is gone and nothing is served to it.
  if (!peer) {
    return std::nullopt;
  }
  context.peer = std::move(*peer);
  if (method == RemoteMessageMethod::getBackgroundScanResults) {
    // The results are the console user's, whoever is logged in there now.
    refreshConsoleUser(context.peer, loggedInConsoleUser(*accounts_));
  }
  if (auto refusal = refusalOf(method, params, context)) {
    QLog("Refused %@ from uid %@: %@", rawValue(method), context.peer.uid, *refusal);
    return std::nullopt;
  }
  return std::move(context.peer);
}

void UnixSocketIPCServer::commandProcessor(const std::shared_ptr<IPCConnection>& connection,
                                           const nlohmann::json& params) {
  QLog("Server received: %@", connection->receivedRequest());
  const auto methodValue = params.find(RemoteMessageKey::method);
  if (methodValue == params.end() || !methodValue->is_string()) {
    return;
  }
  const std::optional<RemoteMessageMethod> method =
      fromRawValue<RemoteMessageMethod>(methodValue->get_ref<const std::string&>());
  if (!method) {
    return;
  }
  const std::optional<PeerIdentity> peer = peerToServe(connection, *method, params);
  if (!peer) {
    return;
  }

  using M = RemoteMessageMethod;
  switch (*method) {
  case M::reportEvent:
    reportEvent(connection, params, peer->uid);
    return;
  case M::getPreferences:
    getPreferences(connection);
    return;
  case M::updatePreferences:
    updatePreferences(connection, params);
    return;
  case M::getCleaningHistory:
    getCleaningHistory(connection);
    return;
  case M::getBackgroundScanResults:
    getBackgroundScanResults(connection, params);
    return;
  case M::scan:
    scan(connection, params, peer->uid);
    return;
  case M::cancelScan:
    cancelScan(connection);
    return;
  case M::purge:
    purge(connection, params, peer->uid);
    return;
  case M::cancelPurge:
    cancelPurge(connection);
    return;
  case M::quit:
    stopConnection(connection);
    return;
  case M::shutdown:
    shutdownServer();
    return;
  case M::preferences:
  case M::backgroundScan:
  case M::userLanguages:
  case M::backgroundScanResults:
  case M::cleaningHistory:
  case M::scanResults:
  case M::purgeResults:
    QLog("Command not implemented");
    return;
  }
}

} // namespace lmr
