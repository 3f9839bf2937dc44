#include "daemon/PeerIdentity.h"

#include "support/FakeAccounts.h"
#include "support/ScopedRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace lmr {
namespace {

class PeerIdentityTest : public ::testing::Test {
protected:
  PeerIdentityTest() {
    accounts.addUser({"root", 0, 0});
    accounts.addUser({"admin", 501, 20}, true);
    accounts.addUser({"alice", 502, 20});
  }

  test::TempDir root;
  test::ScopedRoot scopedRoot{root.path()};
  test::FakeAccounts accounts;
};

constexpr uid_t daemonUid = 0;

TEST_F(PeerIdentityTest, RootAndAdministratorsAreTrustedOthersAreNot) {
  struct Case {
    uid_t uid;
    bool trusted;
  };
  for (const Case each : {Case{0, true}, Case{501, true}, Case{502, false}, Case{777, false}}) {
    EXPECT_EQ(identifyPeer({each.uid, 20, 1234}, accounts, daemonUid).trusted, each.trusted)
        << each.uid;
  }
}

// A daemon run by a normal user trusts that user, who owns its process and files anyway.
TEST_F(PeerIdentityTest, TheDaemonsOwnUserIsTrusted) {
  EXPECT_TRUE(identifyPeer({502, 20, 1234}, accounts, 502).trusted);
  EXPECT_FALSE(identifyPeer({777, 777, 1234}, accounts, 502).trusted);
}

TEST_F(PeerIdentityTest, TakesTheKernelsWordAndNamesTheAccountAndItsHome) {
  const PeerIdentity peer = identifyPeer({502, 20, 1234}, accounts, daemonUid);

  EXPECT_EQ(peer.uid, 502U);
  EXPECT_EQ(peer.gid, 20U);
  EXPECT_EQ(peer.pid, 1234);
  EXPECT_EQ(peer.accountName, "alice");
  EXPECT_EQ(peer.homeFolder, root.path() + "/Users/alice");
  EXPECT_FALSE(peer.consoleUser);
  EXPECT_EQ(peer.description(), "uid 502 (alice), pid 1234");
}

TEST_F(PeerIdentityTest, AUidWithoutAccountHasNoNameOrHome) {
  const PeerIdentity peer = identifyPeer({777, 777, 99}, accounts, daemonUid);

  EXPECT_FALSE(peer.accountName.has_value());
  EXPECT_FALSE(peer.homeFolder.has_value());
  EXPECT_EQ(peer.description(), "uid 777, pid 99");
}

// Only the account logged in at the console is its user; the login window is nobody.
TEST_F(PeerIdentityTest, ThePeerIsTheConsoleUserOnlyWhenItsAccountIsLoggedIn) {
  struct Case {
    std::optional<std::string> console;
    uid_t uid;
    bool consoleUser;
  };
  for (const Case& each :
       {Case{"alice", 502, true}, Case{"alice", 501, false}, Case{"alice", 777, false},
        Case{std::nullopt, 502, false}, Case{"loginwindow", 502, false}}) {
    accounts.setConsoleUser(each.console);
    EXPECT_EQ(identifyPeer({each.uid, 20, 1}, accounts, daemonUid).consoleUser, each.consoleUser)
        << each.console.value_or("nobody") << " " << each.uid;
  }
}

TEST_F(PeerIdentityTest, TheLoginWindowIsNoConsoleUser) {
  accounts.setConsoleUser("loginwindow");
  EXPECT_EQ(loggedInConsoleUser(accounts), std::nullopt);
  accounts.setConsoleUser("alice");
  EXPECT_EQ(loggedInConsoleUser(accounts), "alice");
}

// A connection outlives a login: its peer is judged again against whoever is logged in now.
TEST_F(PeerIdentityTest, RefreshingFollowsTheConsoleUser) {
  accounts.setConsoleUser("alice");
  PeerIdentity peer = identifyPeer({502, 20, 1}, accounts, daemonUid);
  ASSERT_TRUE(peer.consoleUser);

  refreshConsoleUser(peer, "bob");
  EXPECT_FALSE(peer.consoleUser);
  refreshConsoleUser(peer, "alice");
  EXPECT_TRUE(peer.consoleUser);
}

} // namespace
} // namespace lmr
