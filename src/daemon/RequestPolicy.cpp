#include "daemon/RequestPolicy.h"

namespace lmr {

namespace {

std::optional<std::string> refusalText(const std::expected<void, std::string>& inScope) {
  return inScope ? std::nullopt : std::optional(inScope.error());
}

std::optional<std::string> cancelRefusal(const PeerIdentity& peer,
                                         const std::optional<uid_t>& startedBy,
                                         std::string_view operation) {
  if (peer.trusted || !startedBy || *startedBy == peer.uid) {
    return std::nullopt;
  }
  return "the running " + std::string(operation) + " was started by uid " +
         std::to_string(*startedBy);
}

} // namespace

bool mayReadBackgroundResults(const PeerIdentity& peer) {
  return peer.trusted || peer.consoleUser;
}

std::optional<std::string> refusalOf(RemoteMessageMethod method, const nlohmann::json& request,
                                     const RequestContext& context) {
  const PeerIdentity& peer = context.peer;
  using M = RemoteMessageMethod;
  switch (method) {
  case M::reportEvent:
  case M::getPreferences:
  case M::getCleaningHistory:
  case M::quit:
  case M::preferences:
  case M::backgroundScan:
  case M::userLanguages:
  case M::backgroundScanResults:
  case M::cleaningHistory:
  case M::scanResults:
  case M::purgeResults:
    return std::nullopt;
  case M::updatePreferences:
  case M::shutdown:
    if (peer.trusted) {
      return std::nullopt;
    }
    return std::string("only root, an administrator or the daemon's own user may send it");
  case M::getBackgroundScanResults:
    if (mayReadBackgroundResults(peer)) {
      return std::nullopt;
    }
    return std::string("only a trusted peer or the console user may read them");
  case M::scan:
    return peer.trusted ? std::nullopt
                        : refusalText(scanOutsideOwnAccount(request, peer, context.resolvePath));
  case M::purge:
    return peer.trusted ? std::nullopt
                        : refusalText(purgeOutsideOwnAccount(request, peer, context.resolvePath));
  case M::cancelScan:
    return cancelRefusal(peer, context.scanStartedBy, "scan");
  case M::cancelPurge:
    return cancelRefusal(peer, context.purgeStartedBy, "purge");
  }
  return std::string("unknown method");
}

} // namespace lmr
