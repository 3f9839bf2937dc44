#include "daemon/RequestTable.h"
#include "daemon/UnixSocketIPCServer.h"
#include "foundation/LoggedRequest.h"
#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"

namespace lmr {

std::optional<RequestContext>
UnixSocketIPCServer::requestContextOf(const std::shared_ptr<IPCConnection>& connection) {
  std::optional<PeerIdentity> peer;
  RequestContext context;
  context_->socketLockQueue->sync([&] {
    peer = context_->registry.peerOf(*connection);
    if (peer) {
      context.scanStartedBy = context_->runningStartedBy(true, peer->uid);
      context.purgeStartedBy = context_->runningStartedBy(false, peer->uid);
    }
  });
  // A request read before its connection stopped ("quit" followed by more in the same write)
  // finds no peer any more: the connection is gone and nothing is served to it.
  if (!peer) {
    return std::nullopt;
  }
  context.peer = std::move(*peer);
  // The background results are the console user's, whoever is logged in there now.
  context.consoleUser = [&accounts = *context_->accounts] { return loggedInConsoleUser(accounts); };
  return context;
}

std::optional<PeerIdentity> UnixSocketIPCServer::peerToServe(const RequestRoute& route,
                                                             const nlohmann::json& params,
                                                             RequestContext context) {
  if (const Permission permission = route.mayServe(params, context); !permission) {
    QLog("Refused %@ from uid %@: %@", rawValue(route.method), context.peer.uid,
         permission.error());
    return std::nullopt;
  }
  return std::move(context.peer);
}

void UnixSocketIPCServer::commandProcessor(const std::shared_ptr<IPCConnection>& connection,
                                           nlohmann::json& params) {
  std::optional<RequestContext> context = requestContextOf(connection);
  if (!context) {
    return;
  }
  // These lines, like every line of the request's handling, pass through the log budget of a
  // peer that is neither trusted nor the console user (the connection's UidLogScope): its flood
  // of requests cannot rotate out what came before.
  QLog("Server received: %@", connection->receivedRequest());
  const auto methodValue = params.find(RemoteMessageKey::method);
  if (methodValue == params.end() || !methodValue->is_string()) {
    QLog("Request dropped: its \"method\" is missing or not a string");
    return;
  }
  const std::string& methodName = methodValue->get_ref<const std::string&>();
  const std::optional<RemoteMessageMethod> method = fromRawValue<RemoteMessageMethod>(methodName);
  if (!method) {
    QLog("Request dropped: no method is named \"%@\"", LoggedRequest(methodName));
    return;
  }
  const RequestRoute& route = routeOf(*method);
  const std::optional<PeerIdentity> peer = peerToServe(route, params, std::move(*context));
  if (!peer) {
    return;
  }
  route.handle(*context_, Request{connection, params, *peer});
}

} // namespace lmr
