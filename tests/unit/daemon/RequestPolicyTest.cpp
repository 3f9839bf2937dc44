/*
 * Checks the daemon's per-method access decisions by building a peer identity and a request
 * context, then asking the method's row in the request table whether it may serve a JSON request.
 * Each test varies one factor: trust, who is at the console now, which uid started the running
 * scan or purge, or how many modules, sub-modules and keys a scan or purge names. A Permission
 * counts as granted when it has a value; otherwise it carries a refusal text, which some tests
 * compare word for word. The helpers near the end build nested purge and scan requests so each
 * size cap can be hit exactly.
 */
#include "daemon/CleaningRequestSize.h"
#include "daemon/RequestTable.h"

#include <gtest/gtest.h>

#include <string>

namespace lmr {
namespace {

using M = RemoteMessageMethod;
using nlohmann::json;

// Account name and home folder come from the uid, so uid 501 becomes "user501" with home
// "/root/Users/user501"; the size tests rely on that home matching the paths userCachesNaming
// builds.
PeerIdentity peerWith(uid_t uid, bool trusted, bool consoleUser = false) {
  PeerIdentity peer;
  peer.uid = uid;
  peer.accountName = "user" + std::to_string(uid);
  peer.homeFolder = "/root/Users/user" + std::to_string(uid);
  peer.trusted = trusted;
  peer.consoleUser = consoleUser;
  return peer;
}

// The console user is the peer's account when the peer is made as the console user.
RequestContext contextFor(PeerIdentity peer) {
  RequestContext context;
  // The name is copied into the lambda when the context is made, so a test that needs the console
  // to differ from the peer's own flag replaces consoleUser afterwards instead of changing the
  // peer.
  context.consoleUser = [name = peer.consoleUser ? peer.accountName : std::nullopt] {
    return name;
  };
  // The peer is moved only after the lambda has copied its account name; swapping the two steps
  // would read a moved-from peer.
  context.peer = std::move(peer);
  return context;
}

// The decision of the method's row in the request table.
Permission permission(M method, const json& request, const RequestContext& context) {
  return routeOf(method).mayServe(request, context);
}

// Trusted peers are expected to be served for every method, so a row only says whether an
// untrusted peer away from the console, and one at it, may call the method.
struct MethodCase {
  M method;
  bool untrustedMay;
  bool consoleUserMay;
};

// The access rules of every method that needs no look at its parameters.
TEST(RequestPolicyTest, EachMethodIsOpenToThePeersItShouldBe) {
  // Each row is tried on four peers: trusted root, trusted 501, untrusted 501 away from the
  // console and untrusted 502 at it. For getBackgroundScanResults {false, true}, 501 is refused
  // and 502 served, because contextFor reports "user502" as the console user.
  const MethodCase cases[] = {
      {M::reportEvent, true, true},        {M::getPreferences, true, true},
      {M::getCleaningHistory, true, true}, {M::quit, true, true},
      {M::preferences, true, true},        {M::backgroundScan, true, true},
      {M::userLanguages, true, true},      {M::backgroundScanResults, true, true},
      {M::cleaningHistory, true, true},    {M::scanResults, true, true},
      {M::purgeResults, true, true},       {M::updatePreferences, false, false},
      {M::shutdown, false, false},         {M::getBackgroundScanResults, false, true},
  };
  for (const MethodCase& each : cases) {
    const std::string name(rawValue(each.method));
    // The request holds only the method name; these rules decide without parameters.
    const json request = {{"method", name}};
    EXPECT_TRUE(permission(each.method, request, contextFor(peerWith(0, true)))) << name;
    EXPECT_TRUE(permission(each.method, request, contextFor(peerWith(501, true)))) << name;
    // has_value() turns the Permission into a bool so EXPECT_EQ can compare it with the row's
    // flag.
    EXPECT_EQ(permission(each.method, request, contextFor(peerWith(501, false))).has_value(),
              each.untrustedMay)
        << name;
    EXPECT_EQ(permission(each.method, request, contextFor(peerWith(502, false, true))).has_value(),
              each.consoleUserMay)
        << name;
  }
}

TEST(RequestPolicyTest, RefusalsSayWhy) {
  const Permission refusal =
      permission(M::shutdown, json{{"method", "shutdown"}}, contextFor(peerWith(501, false)));
  ASSERT_FALSE(refusal.has_value());
  // The refusal text is compared whole, so any rewording of the shutdown refusal must be made here
  // as well.
  EXPECT_EQ(refusal.error(), "only root, an administrator or the daemon's own user may send it");
}

// The background results are the console user's at the time of the request: a peer that logged
// in at the console after it connected may read them, one that has left the console may not.
TEST(RequestPolicyTest, TheBackgroundResultsRuleAsksWhoIsAtTheConsoleNow) {
  const json request = {{"method", "getBackgroundScanResults"}};
  RequestContext context = contextFor(peerWith(501, false, false));
  // The peer was made away from the console, but the lookup now names user501; the rule must
  // follow the lookup and serve it.
  context.consoleUser = [] { return std::optional<std::string>("user501"); };
  EXPECT_TRUE(permission(M::getBackgroundScanResults, request, context));

  context = contextFor(peerWith(501, false, true));
  // The reverse case: flagged as the console user when made, but the console now belongs to
  // user502, so the read is refused.
  context.consoleUser = [] { return std::optional<std::string>("user502"); };
  const Permission refusal = permission(M::getBackgroundScanResults, request, context);
  ASSERT_FALSE(refusal.has_value());
  EXPECT_EQ(refusal.error(), "only a trusted peer or the console user may read them");
}

// startedBy is the uid that started the running scan and purge; nullopt means nothing is running.
struct CancelCase {
  const char* label;
  bool trusted;
  std::optional<uid_t> startedBy;
  bool allowed;
};

// A cancel stops only what the same uid started, unless the peer is trusted; with nothing
// running it stops nothing and is let through.
TEST(RequestPolicyTest, ACancelStopsOnlyWhatThePeerStartedUnlessTrusted) {
  // The peer is always uid 501, so 501 is its own operation and 777 another user's.
  const CancelCase cases[] = {
      {"nothing running", false, std::nullopt, true},
      {"own operation", false, 501, true},
      {"another user's operation", false, 777, false},
      {"trusted, another user's operation", true, 777, true},
  };
  for (const CancelCase& each : cases) {
    RequestContext context = contextFor(peerWith(501, each.trusted));
    // Both operations get the same starter, so one row checks cancelScan and cancelPurge alike.
    context.scanStartedBy = each.startedBy;
    context.purgeStartedBy = each.startedBy;
    EXPECT_EQ(permission(M::cancelScan, json{{"method", "cancelScan"}}, context).has_value(),
              each.allowed)
        << each.label;
    EXPECT_EQ(permission(M::cancelPurge, json{{"method", "cancelPurge"}}, context).has_value(),
              each.allowed)
        << each.label;
  }
}

// The running scan and the running purge are told apart.
TEST(RequestPolicyTest, CancelRulesLookAtTheOperationTheyCancel) {
  RequestContext context = contextFor(peerWith(501, false));
  context.scanStartedBy = 501;
  context.purgeStartedBy = 777;

  // An empty object suffices because the cancel rules read the context, not the request: the scan
  // started by 501 may be cancelled, the purge started by 777 may not.
  EXPECT_TRUE(permission(M::cancelScan, json::object(), context));
  EXPECT_FALSE(permission(M::cancelPurge, json::object(), context));
}

TEST(RequestPolicyTest, TrustedPeersScanAndPurgeForAnyone) {
  const RequestContext context = contextFor(peerWith(0, true));
  // The trusted peer's account is "user0", so "someoneElse" is another user's scope and is still
  // served.
  const json scan = {{"method", "scan"},
                     {"parameters", {{"moduleName", "System"}, {"userName", "someoneElse"}}}};
  const json purge = {{"method", "purge"},
                      {"parameters", {{"userName", "someoneElse"}, {"modules", json::array()}}}};

  EXPECT_TRUE(permission(M::scan, scan, context));
  EXPECT_TRUE(permission(M::purge, purge, context));
}

TEST(RequestPolicyTest, UntrustedScansAndPurgesAreCheckedForTheirScope) {
  const RequestContext context = contextFor(peerWith(501, false));
  // Untrusted uid 501 names root as the user, outside its own scope, so both requests are refused.
  const json foreignScan = {{"method", "scan"},
                            {"parameters", {{"moduleName", "Leftovers"}, {"userName", "root"}}}};
  const json foreignPurge = {
      {"method", "purge"},
      {"parameters",
       {{"userName", "root"}, {"modules", json::array({{{"moduleName", "Leftovers"}}})}}}};

  EXPECT_FALSE(permission(M::scan, foreignScan, context));
  EXPECT_FALSE(permission(M::purge, foreignPurge, context));
}

// A "User cache files" sub-module of the peer's own caches naming `keys` files.
json userCachesNaming(std::size_t keys) {
  json sections = json::array();
  for (std::size_t index = 0; index < keys; ++index) {
    sections.push_back("/root/Users/user501/Library/Caches/" + std::to_string(index));
  }
  return {{"submoduleName", "User cache files"}, {"sections", std::move(sections)}};
}

json systemModuleWith(json submodules) {
  // userName matches the peer's account, so the scope check passes and only the caps decide.
  return {{"moduleName", "System"}, {"userName", "user501"}, {"submodules", std::move(submodules)}};
}

json purgeOf(json modules) {
  return {{"method", "purge"},
          {"parameters", {{"userName", "user501"}, {"modules", std::move(modules)}}}};
}

struct SizeCase {
  const char* label;
  M method;
  json request;
  // The refusal; empty when the request is served.
  std::string refusal;
};

// A scan or purge past a cap on what it names is refused whole, whoever sends it; at the cap it
// is served.
TEST(RequestPolicyTest, ScansAndPurgesNamingTooMuchAreRefusedWhole) {
  const json oneSubmodule = json::array({userCachesNaming(1)});
  // At the cap, (maxKeysPerRequest - 1) + 1 keys over two sub-modules are served. One more key,
  // split across two modules, is refused, so keys are counted over the whole request. The
  // sub-module case uses sub-modules naming no keys, so only their count is over. Refusal texts
  // read "it names N things, more than cap".
  const SizeCase cases[] = {
      {"purge at the key cap", M::purge,
       purgeOf(json::array({systemModuleWith(json::array(
           {userCachesNaming(maxKeysPerRequest - 1), userCachesNaming(1)}))})),
       ""},
      {"purge past the key cap over two sub-modules", M::purge,
       purgeOf(json::array(
           {systemModuleWith(json::array({userCachesNaming(maxKeysPerRequest)})),
            systemModuleWith(oneSubmodule)})),
       "it names " + std::to_string(maxKeysPerRequest + 1) + " keys, more than " +
           std::to_string(maxKeysPerRequest)},
      {"purge past the sub-module cap", M::purge,
       purgeOf(json::array({systemModuleWith(
           json(std::vector<json>(maxSubmodulesPerRequest + 1, userCachesNaming(0))))})),
       "it names " + std::to_string(maxSubmodulesPerRequest + 1) + " sub-modules, more than " +
           std::to_string(maxSubmodulesPerRequest)},
      {"purge past the module cap", M::purge,
       purgeOf(json(std::vector<json>(maxModulesPerRequest + 1, systemModuleWith(oneSubmodule)))),
       "it names " + std::to_string(maxModulesPerRequest + 1) + " modules, more than " +
           std::to_string(maxModulesPerRequest)},
      {"scan past the key cap", M::scan,
       {{"method", "scan"},
        {"parameters", systemModuleWith(json::array({userCachesNaming(maxKeysPerRequest + 1)}))}},
       "it names " + std::to_string(maxKeysPerRequest + 1) + " keys, more than " +
           std::to_string(maxKeysPerRequest)},
  };
  for (const SizeCase& each : cases) {
    // Both trust levels are tried because the caps hold whoever sends the request.
    for (const bool trusted : {false, true}) {
      const Permission permitted =
          permission(each.method, each.request, contextFor(peerWith(501, trusted)));
      EXPECT_EQ(permitted.has_value(), each.refusal.empty()) << each.label;
      // Only a refusal has an error text to compare.
      if (!permitted) {
        EXPECT_EQ(permitted.error(), each.refusal) << each.label;
      }
    }
  }
}

} // namespace
} // namespace lmr
