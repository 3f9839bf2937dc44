#pragma once

#include "daemon/PeerIdentity.h"
#include "foundation/IPCConnection.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace lmr {

class ScanGroup;
class ServerContext;

// A request as the dispatcher hands it to its handler, once the peer may send it.
struct Request {
  const std::shared_ptr<IPCConnection>& connection;
  // The whole message, "method" included. A handler that keeps a large part of it for later
  // work moves that part out rather than copying it on this queue.
  nlohmann::json& message;
  const PeerIdentity& peer;
};

// Runs on dataSyncQueue and returns soon: longer work goes to the context's other queues.
using RequestHandler = void (*)(ServerContext& context, const Request& request);

// The handlers, one file per family; the request table (RequestTable.h) routes each method to
// one of them.
namespace requests {

// PreferencesRequests.cpp: "getPreferences" replies with the current preferences;
// "updatePreferences" changes them, stores them and sends them to every other connection.
void getPreferences(ServerContext& context, const Request& request);
void updatePreferences(ServerContext& context, const Request& request);

// CleaningHistoryRequests.cpp: the cleaning history and the reported events.
void getCleaningHistory(ServerContext& context, const Request& request);
void reportEvent(ServerContext& context, const Request& request);

// ScanRequests.cpp and PurgeRequests.cpp. Each returns at once; the work runs on scanQueue (or
// the queue of the peer's uid, ServerContext.h), inside a work item that the cancel requests reach
// through the context's running operations.
void scan(ServerContext& context, const Request& request);
void cancelScan(ServerContext& context, const Request& request);
void purge(ServerContext& context, const Request& request);
void cancelPurge(ServerContext& context, const Request& request);

// BackgroundScanRequests.cpp: the console user's background results (the parameters are not
// read).
void getBackgroundScanResults(ServerContext& context, const Request& request);

// ConnectionRequests.cpp: "quit" stops the connection, "shutdown" ends the daemon; the names
// the daemon only sends are logged and answered with nothing.
void quit(ServerContext& context, const Request& request);
void shutdown(ServerContext& context, const Request& request);
void notImplemented(ServerContext& context, const Request& request);

} // namespace requests

// BackgroundScanRequests.cpp, for the purge and the background scan as well.
//
// Sends one "backgroundScanResults" message, the console user's, to the connection when its
// peer may read them. Returns at once, from any queue.
void sendBackgroundScanResults(ServerContext& context,
                               const std::shared_ptr<IPCConnection>& connection);
// Stores one group of a background run and pushes the results as it leaves them to the
// connections that may read them. Returns at once.
void storeAndPushBackgroundScan(ServerContext& context,
                                const std::vector<std::shared_ptr<ScanGroup>>& groups);

} // namespace lmr
