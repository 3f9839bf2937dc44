#pragma once

#include "daemon/CleaningRequestScope.h"
#include "daemon/PeerIdentity.h"
#include "foundation/RemoteMessageMethod.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <optional>
#include <string>

namespace lmr {

// What the decision on one request needs besides the request itself.
struct RequestContext {
  PeerIdentity peer;
  // The uid of the peer that started the running scan or purge; none when none runs.
  std::optional<uid_t> scanStartedBy;
  std::optional<uid_t> purgeStartedBy;
  PathResolver resolvePath = canonicalHostPath;
};

// Who may send what, decided before any handler runs:
// - anyone: "getPreferences", "getCleaningHistory", "reportEvent", "quit", and the names the
//   daemon only logs;
// - trusted peers only (PeerIdentity::trusted): "updatePreferences" and "shutdown";
// - trusted peers and the console user: "getBackgroundScanResults";
// - "scan" and "purge": trusted peers for anyone; others only within their own account
//   (CleaningRequestScope.h);
// - "cancelScan" and "cancelPurge": trusted peers always; others only what their own uid
//   started (or when nothing runs, as the cancel then stops nothing).
// Gives why the request is refused, or none when the peer may send it.
std::optional<std::string> refusalOf(RemoteMessageMethod method, const nlohmann::json& request,
                                     const RequestContext& context);

// Whether the peer may see the background results, as a reply or as a push.
bool mayReadBackgroundResults(const PeerIdentity& peer);

} // namespace lmr
