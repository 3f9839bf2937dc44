/*
 * Implements the peer rules the request table attaches to methods. Each rule returns an empty
 * Permission to allow, or a refusal text. A trusted peer passes every rule here. The scan and
 * purge rules check size caps first, and their refusals apply even to trusted peers. Untrusted
 * peers are then confined to their own account. Cancels go through mayCancel, and background reads
 * through mayReadBackgroundResults.
 */
#include "daemon/RequestPolicy.h"

#include "daemon/CleaningRequestSize.h"

namespace lmr {

Permission mayCancel(const PeerIdentity& peer, const std::optional<uid_t>& startedBy,
                     std::string_view operation) {
  // For example, uid 501 cancelling a scan started by 501 is allowed, and so is a cancel when
  // nothing runs; one started by uid 0 is refused with "the running scan was started by uid 0".
  if (peer.trusted || !startedBy || *startedBy == peer.uid) {
    return {};
  }
  return std::unexpected("the running " + std::string(operation) + " was started by uid " +
                         std::to_string(*startedBy));
}

bool mayReadBackgroundResults(const PeerIdentity& peer) {
  return peer.trusted || peer.consoleUser;
}

namespace peerRule {

Permission anyone(const nlohmann::json& /*request*/, const RequestContext& /*context*/) {
  return {};
}

Permission trusted(const nlohmann::json& /*request*/, const RequestContext& context) {
  if (context.peer.trusted) {
    return {};
  }
  return std::unexpected(
      std::string("only root, an administrator or the daemon's own user may send it"));
}

Permission trustedOrConsoleUser(const nlohmann::json& /*request*/, const RequestContext& context) {
  if (context.peer.trusted) {
    return {};
  }
  // A copy is made so that refreshing it with the current console user leaves the context's peer
  // unchanged.
  PeerIdentity peer = context.peer;
  refreshConsoleUser(peer, context.consoleUser());
  if (mayReadBackgroundResults(peer)) {
    return {};
  }
  return std::unexpected(std::string("only a trusted peer or the console user may read them"));
}

Permission scanWithinOwnAccount(const nlohmann::json& request, const RequestContext& context) {
  // A size-cap refusal is returned even to a trusted peer. A trusted peer within the caps is
  // allowed without the account check.
  if (Permission sized = scanWithinSizeCaps(request); !sized || context.peer.trusted) {
    return sized;
  }
  return scanOutsideOwnAccount(request, context.peer);
}

Permission purgeWithinOwnAccount(const nlohmann::json& request, const RequestContext& context) {
  // Same order as the scan rule, using the purge's own caps and account check.
  if (Permission sized = purgeWithinSizeCaps(request); !sized || context.peer.trusted) {
    return sized;
  }
  return purgeOutsideOwnAccount(request, context.peer);
}

Permission cancelOfOwnScan(const nlohmann::json& /*request*/, const RequestContext& context) {
  return mayCancel(context.peer, context.scanStartedBy, "scan");
}

Permission cancelOfOwnPurge(const nlohmann::json& /*request*/, const RequestContext& context) {
  return mayCancel(context.peer, context.purgeStartedBy, "purge");
}

} // namespace peerRule

} // namespace lmr
