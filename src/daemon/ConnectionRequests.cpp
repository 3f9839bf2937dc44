/*
 * Handlers for connection-level requests: quit stops only the asking connection, shutdown stops
 * the whole daemon, and an unimplemented method is only logged.
 */
#include "daemon/RequestHandlers.h"
#include "daemon/ServerContext.h"
#include "foundation/QLog.h"

namespace lmr::requests {

void quit(ServerContext& context, const Request& request) {
  context.stopConnection(request.connection);
}

void shutdown(ServerContext& context, const Request& /*request*/) {
  context.shutdown();
}

void notImplemented(ServerContext& /*context*/, const Request& /*request*/) {
  QLog("Command not implemented");
}

} // namespace lmr::requests
