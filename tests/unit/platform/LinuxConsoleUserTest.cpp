/*
 * Checks how the console user is found on Linux. logindConsoleUser reads FakeLoginSessions,
 * utmpConsoleUser reads a file of raw utmpx records, and LinuxAccounts::consoleUser tries an
 * environment variable first, then logind, then the records file. FakeAccounts turns uids into
 * names. A greeter session is reported as "loginwindow", and a name holding a slash counts as no
 * user.
 */
#include "platform/linux/LinuxConsoleUser.h"
#include "platform/linux/LinuxAccounts.h"
#include "support/FakeAccounts.h"
#include "support/FakeLoginSessions.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <utmpx.h>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lmr::platform {
namespace {

using test::FakeLoginSessions;

constexpr uid_t alice = 501;
constexpr uid_t bob = 502;
constexpr uid_t gdm = 120;
// A uid no account has.
constexpr uid_t nobodyKnown = 4242;

// Builds a session that, unless told otherwise, is active and local.
LoginSession session(uid_t uid, const std::string& type, const std::string& sessionClass,
                     bool active = true, bool remote = false) {
  return LoginSession{uid, type, sessionClass, active, remote};
}

// Built once and never freed, so the reference stays valid for every parameterized case.
// "../mallory" holds a slash, which the slash case checks is refused.
const test::FakeAccounts& accountsOfTheSessions() {
  static const test::FakeAccounts* const accounts = [] {
    auto* made = new test::FakeAccounts;
    made->addUser({"alice", alice, 20});
    made->addUser({"bob", bob, 20});
    made->addUser({"gdm", gdm, 120});
    made->addUser({"../mallory", 666, 20});
    return made;
  }();
  return *accounts;
}

struct SeatCase {
  const char* label;
  std::optional<LoginSession> activeSession;
  std::optional<std::string> expected;
};

void PrintTo(const SeatCase& seatCase, std::ostream* out) {
  *out << seatCase.label;
}

class LogindSeatTest : public testing::TestWithParam<SeatCase> {};

// The first seat names its active session; that session alone decides.
TEST_P(LogindSeatTest, TheActiveSessionOfTheFirstSeatDecides) {
  const SeatCase& seatCase = GetParam();
  FakeLoginSessions logind;
  // c2 is the session the first seat names as active.
  logind.setActiveSessionOfFirstSeat("c2");
  if (seatCase.activeSession) {
    logind.setSession("c2", *seatCase.activeSession);
  }
  // An active graphical session elsewhere must not stand in for the first seat's.
  logind.setSession("c9", session(bob, "x11", "user"));
  // The session named by the seat decides. When it is missing, the answer is no one, not bob's
  // session c9.
  EXPECT_EQ(logindConsoleUser(logind, accountsOfTheSessions()), seatCase.expected);
}

// Graphical sessions of class user or no class count; a greeter gives "loginwindow". Text
// consoles, background sessions, unknown uids and names with a slash give no one.
INSTANTIATE_TEST_SUITE_P(
    Sessions, LogindSeatTest,
    testing::Values(
        SeatCase{"wayland", session(alice, "wayland", "user"), "alice"},
        SeatCase{"x11", session(alice, "x11", "user"), "alice"},
        SeatCase{"no_class", session(alice, "x11", ""), "alice"},
        SeatCase{"greeter", session(gdm, "wayland", "greeter"), "loginwindow"},
        SeatCase{"text_console", session(alice, "tty", "user"), std::nullopt},
        SeatCase{"background_session", session(alice, "x11", "background"), std::nullopt},
        SeatCase{"uid_without_account", session(nobodyKnown, "x11", "user"), std::nullopt},
        SeatCase{"user_name_with_slash", session(666, "x11", "user"), std::nullopt},
        SeatCase{"session_gone", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// With no seat answer, sessions 1 to 4 are ruled out (a greeter, an inactive one, a remote one, a
// text console), and alice's active local Wayland session wins over the greeter. Once alice's is
// inactive, only the greeter is left, so "loginwindow".
TEST(LogindSessionsTest, WithoutAnActiveSessionOnTheFirstSeatALocalActiveGraphicalOneCounts) {
  FakeLoginSessions logind;
  logind.setSession("1", session(gdm, "wayland", "greeter"));
  logind.setSession("2", session(bob, "x11", "user", /*active=*/false));
  logind.setSession("3", session(bob, "x11", "user", true, /*remote=*/true));
  logind.setSession("4", session(bob, "tty", "user"));
  logind.setSession("6", session(alice, "wayland", "user"));
  EXPECT_EQ(logindConsoleUser(logind, accountsOfTheSessions()), "alice");

  logind.setSession("6", session(alice, "wayland", "user", /*active=*/false));
  EXPECT_EQ(logindConsoleUser(logind, accountsOfTheSessions()), "loginwindow");

  EXPECT_EQ(logindConsoleUser(FakeLoginSessions(), accountsOfTheSessions()), std::nullopt);
}

// Login records, written the way the C library writes them.
class UtmpTest : public testing::Test {
protected:
  UtmpTest() {
    accounts_.addUser({"alice", 501, 20});
    accounts_.addUser({"bob", 502, 20});
  }

  // strncpy fills each field and leaves it unterminated when the text is as long as the field. The
  // whole file is rewritten after each record, so it always holds every record added so far.
  void add(short type, const std::string& user, const std::string& line, pid_t pid,
           const std::string& host = "") {
    utmpx record{};
    record.ut_type = type;
    record.ut_pid = pid;
    std::strncpy(record.ut_user, user.c_str(), sizeof record.ut_user);
    std::strncpy(record.ut_line, line.c_str(), sizeof record.ut_line);
    std::strncpy(record.ut_host, host.c_str(), sizeof record.ut_host);
    records_.append(reinterpret_cast<const char*>(&record), sizeof record);
    folder_.writeFile("utmp", records_);
  }

  std::optional<std::string> consoleUser() const {
    return utmpConsoleUser(folder_.path("utmp"), accounts_);
  }

  // Far beyond any pid the kernel hands out.
  static constexpr pid_t gonePid = 0x7ffffff0;

  test::TempDir folder_;
  test::FakeAccounts accounts_;
  std::string records_;
};

// Ruled out: bob's remote pts login (it has a host), alice's dead-process record, alice's :0 login
// whose pid is gone, and carol, who has no account. That leaves bob's live tty1 login. A live
// alice on ":0" then comes before him.
TEST_F(UtmpTest, ALiveLoginOnAnXDisplayComesBeforeALocalTextLogin) {
  add(USER_PROCESS, "bob", "pts/0", getpid(), "203.0.113.7");
  add(USER_PROCESS, "bob", "tty1", getpid());
  add(DEAD_PROCESS, "alice", ":0", getpid());
  add(USER_PROCESS, "alice", ":0", gonePid);
  add(USER_PROCESS, "carol", ":1", getpid());
  EXPECT_EQ(consoleUser(), "bob");

  add(USER_PROCESS, "alice", ":0", getpid());
  EXPECT_EQ(consoleUser(), "alice");
}

TEST_F(UtmpTest, RemoteOrStaleLoginsAndMissingRecordsGiveNoOne) {
  // No records file yet gives no one.
  EXPECT_EQ(consoleUser(), std::nullopt);
  add(USER_PROCESS, "bob", "pts/0", getpid(), "203.0.113.7");
  add(USER_PROCESS, "alice", "tty1", gonePid);
  // A record cut short is not read.
  folder_.writeFile("utmp", records_ + std::string(sizeof(utmpx) / 2, 'x'));
  EXPECT_EQ(consoleUser(), std::nullopt);
}

TEST(LinuxAccountsConsoleUserTest, TheVariableWinsThenLogindThenTheLoginRecords) {
  test::TempDir sources;
  auto logind = std::make_shared<FakeLoginSessions>();
  logind->setActiveSessionOfFirstSeat("c1");
  logind->setSession("c1", session(0, "x11", "user"));
  auto noLogind = std::make_shared<FakeLoginSessions>();
  noLogind->setRunning(false);
  noLogind->setActiveSessionOfFirstSeat("c1");
  noLogind->setSession("c1", session(0, "x11", "user"));
  // Both read the same records file, which is never written, so without logind the records give no
  // one.
  const LinuxAccounts fromLogind({logind, sources.path("utmp")});
  const LinuxAccounts withoutLogind({noLogind, sources.path("utmp")});

  {
    const test::ScopedEnvironment unset(LinuxAccounts::consoleUserVariable, std::nullopt);
    // With the variable unset, logind's first seat names uid 0, which is root.
    EXPECT_EQ(fromLogind.consoleUser(), "root");
    EXPECT_EQ(withoutLogind.consoleUser(), std::nullopt);
  }
  // A set variable wins over logind in both instances. Any plain name is taken as given,
  // "loginwindow" included. An empty value and a name holding a slash give no one.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> named = {
      {"alice", "alice"},
      {"loginwindow", "loginwindow"},
      {"", std::nullopt},
      {"../alice", std::nullopt}};
  for (const auto& [value, expected] : named) {
    const test::ScopedEnvironment set(LinuxAccounts::consoleUserVariable, value);
    EXPECT_EQ(fromLogind.consoleUser(), expected) << *value;
    EXPECT_EQ(withoutLogind.consoleUser(), expected) << *value;
  }
}

} // namespace
} // namespace lmr::platform
