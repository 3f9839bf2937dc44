#include "daemon/RequestPolicy.h"

#include <gtest/gtest.h>

#include <string>

namespace lmr {
namespace {

using M = RemoteMessageMethod;
using nlohmann::json;

PeerIdentity peerWith(uid_t uid, bool trusted, bool consoleUser = false) {
  PeerIdentity peer;
  peer.uid = uid;
  peer.accountName = "user" + std::to_string(uid);
  peer.homeFolder = "/root/Users/user" + std::to_string(uid);
  peer.trusted = trusted;
  peer.consoleUser = consoleUser;
  return peer;
}

RequestContext contextFor(PeerIdentity peer) {
  RequestContext context;
  context.peer = std::move(peer);
  context.resolvePath = [](const std::string& path) { return std::optional(path); };
  return context;
}

struct MethodCase {
  M method;
  bool untrustedMay;
  bool consoleUserMay;
};

// The access rules of every method that needs no look at its parameters.
TEST(RequestPolicyTest, EachMethodIsOpenToThePeersItShouldBe) {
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
    const json request = {{"method", name}};
    EXPECT_FALSE(refusalOf(each.method, request, contextFor(peerWith(0, true)))) << name;
    EXPECT_FALSE(refusalOf(each.method, request, contextFor(peerWith(501, true)))) << name;
    EXPECT_EQ(!refusalOf(each.method, request, contextFor(peerWith(501, false))), each.untrustedMay)
        << name;
    EXPECT_EQ(!refusalOf(each.method, request, contextFor(peerWith(502, false, true))),
              each.consoleUserMay)
        << name;
  }
}

TEST(RequestPolicyTest, RefusalsSayWhy) {
  const auto refusal =
      refusalOf(M::shutdown, json{{"method", "shutdown"}}, contextFor(peerWith(501, false)));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal, "only root, an administrator or the daemon's own user may send it");
}

struct CancelCase {
  const char* label;
  bool trusted;
  std::optional<uid_t> startedBy;
  bool allowed;
};

// A cancel stops only what the same uid started, unless the peer is trusted; with nothing
// running it stops nothing and is let through.
TEST(RequestPolicyTest, ACancelStopsOnlyWhatThePeerStartedUnlessTrusted) {
  const CancelCase cases[] = {
      {"nothing running", false, std::nullopt, true},
      {"own operation", false, 501, true},
      {"another user's operation", false, 777, false},
      {"trusted, another user's operation", true, 777, true},
  };
  for (const CancelCase& each : cases) {
    RequestContext context = contextFor(peerWith(501, each.trusted));
    context.scanStartedBy = each.startedBy;
    context.purgeStartedBy = each.startedBy;
    EXPECT_EQ(!refusalOf(M::cancelScan, json{{"method", "cancelScan"}}, context), each.allowed)
        << each.label;
    EXPECT_EQ(!refusalOf(M::cancelPurge, json{{"method", "cancelPurge"}}, context), each.allowed)
        << each.label;
  }
}

// The running scan and the running purge are told apart.
TEST(RequestPolicyTest, CancelRulesLookAtTheOperationTheyCancel) {
  RequestContext context = contextFor(peerWith(501, false));
  context.scanStartedBy = 501;
  context.purgeStartedBy = 777;

  EXPECT_FALSE(refusalOf(M::cancelScan, json::object(), context));
  EXPECT_TRUE(refusalOf(M::cancelPurge, json::object(), context));
}

TEST(RequestPolicyTest, TrustedPeersScanAndPurgeForAnyone) {
  const RequestContext context = contextFor(peerWith(0, true));
  const json scan = {{"method", "scan"},
                     {"parameters", {{"moduleName", "System"}, {"userName", "someoneElse"}}}};
  const json purge = {{"method", "purge"},
                      {"parameters", {{"userName", "someoneElse"}, {"modules", json::array()}}}};

  EXPECT_FALSE(refusalOf(M::scan, scan, context));
  EXPECT_FALSE(refusalOf(M::purge, purge, context));
}

TEST(RequestPolicyTest, UntrustedScansAndPurgesAreCheckedForTheirScope) {
  const RequestContext context = contextFor(peerWith(501, false));
  const json foreignScan = {{"method", "scan"},
                            {"parameters", {{"moduleName", "Leftovers"}, {"userName", "root"}}}};
  const json foreignPurge = {
      {"method", "purge"},
      {"parameters",
       {{"userName", "root"}, {"modules", json::array({{{"moduleName", "Leftovers"}}})}}}};

  EXPECT_TRUE(refusalOf(M::scan, foreignScan, context));
  EXPECT_TRUE(refusalOf(M::purge, foreignPurge, context));
}

} // namespace
} // namespace lmr
