#pragma once

#include "daemon/CleaningRequestScope.h"
#include "daemon/PeerIdentity.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace lmr {

// What the decision on one request needs besides the request itself.
struct RequestContext {
  PeerIdentity peer;
  // The uid of the peer that started the running scan or purge; none when none runs.
  std::optional<uid_t> scanStartedBy;
  std::optional<uid_t> purgeStartedBy;
  // The user logged in at the console now; asked only by the rules about the background results,
  // as the console user changes with logins.
  std::function<std::optional<std::string>()> consoleUser = [] {
    return std::optional<std::string>();
  };
};

// The peer may send the request; else why it may not.
using Permission = std::expected<void, std::string>;

// Who may send a request, decided before any handler runs. The request table (RequestTable.h)
// gives each method its rule.
using PeerRule = Permission (*)(const nlohmann::json& request, const RequestContext& context);

namespace peerRule {

// Every peer: the reads every client may make, "quit", and the names the daemon only logs.
Permission anyone(const nlohmann::json& request, const RequestContext& context);
// Trusted peers only (PeerIdentity::trusted): what changes what all users share.
Permission trusted(const nlohmann::json& request, const RequestContext& context);
// Trusted peers and the user logged in at the console now: the background results.
Permission trustedOrConsoleUser(const nlohmann::json& request, const RequestContext& context);
// Trusted peers for anyone; others only within their own account (CleaningRequestScope.h).
Permission scanWithinOwnAccount(const nlohmann::json& request, const RequestContext& context);
Permission purgeWithinOwnAccount(const nlohmann::json& request, const RequestContext& context);
// Trusted peers always; others only what their own uid started (or when nothing runs, as the
// cancel then stops nothing).
Permission cancelOfOwnScan(const nlohmann::json& request, const RequestContext& context);
Permission cancelOfOwnPurge(const nlohmann::json& request, const RequestContext& context);

} // namespace peerRule

// Whether the peer may cancel the running scan or purge (`operation` names it for the refusal)
// started by `startedBy`, none when none runs: a trusted peer always, another only what its own
// uid started, or when nothing runs.
Permission mayCancel(const PeerIdentity& peer, const std::optional<uid_t>& startedBy,
                     std::string_view operation);

// Whether the peer may see the background results, as a reply or as a push.
bool mayReadBackgroundResults(const PeerIdentity& peer);

} // namespace lmr
