#include "daemon/PeerIdentity.h"

#include "foundation/QLog.h"
#include "foundation/UidLogBudget.h"
#include "support/DaemonSeams.h"
#include "support/FakeAccounts.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/ScopedPlatform.h"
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

// Which peers write within a share of the log: one that is neither trusted nor at the console
// writes within its uid's budget (its burst of 256 KiB, on a clock that stands still), as its
// scans are bounded; root, an administrator, the daemon's own user and the console user write
// every line, past any share of the file, their own and all uids' together, as the daemon's own
// lines are written.
TEST_F(PeerIdentityTest, OnlyAPeerNeitherTrustedNorAtTheConsoleWritesWithinAShareOfTheLog) {
  test::ScopedPlatform platform;
  test::actAsTheDaemonIn(platform, root);
  platform::Platform::current().clock = std::make_shared<test::ManualClock>();
  logging::decideAgainForTesting();
  const test::LogCapture log(root);
  accounts.addUser({"daemonsown", 7301, 20});
  accounts.addUser({"bob", 7302, 20});
  accounts.setConsoleUser("alice");
  constexpr uid_t runningAs = 7301;
  // 2 MB for each peer: past a uid's share of the file (800 KiB), and the peers that are not
  // bounded together past all uids' (6.25 MiB). An argument is logged up to 4 KiB.
  const std::string text(4000, 'l');
  constexpr std::size_t lines = 500;
  struct Case {
    const char* label;
    uid_t uid;
    bool bounded;
  };
  for (const Case& each :
       {Case{"root", 0, false}, Case{"an administrator", 501, false},
        Case{"the console user", 502, false}, Case{"the daemon's own user", 7301, false},
        Case{"another user", 7302, true}, Case{"a uid of no account", 7303, true}}) {
    const PeerIdentity peer = identifyPeer({each.uid, 20, 1}, accounts, runningAs);
    EXPECT_EQ(logShareOf(peer), each.bounded ? std::optional(each.uid) : std::nullopt)
        << each.label;
    {
      const UidLogScope scope(logShareOf(peer));
      for (std::size_t line = 0; line < lines; ++line) {
        QLog("%@ says %@", each.label, text);
      }
    }
    logging::flush();
    const std::size_t written = log.count(std::string(each.label) + " says lll");
    if (each.bounded) {
      EXPECT_LE(written * text.size(), 256u * 1024 + text.size()) << each.label;
    } else {
      EXPECT_EQ(written, lines) << each.label;
    }
  }
}

} // namespace
} // namespace lmr
