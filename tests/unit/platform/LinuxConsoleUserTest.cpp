#include "platform/linux/LinuxConsoleUser.h"
#include "platform/linux/LinuxAccounts.h"
#include "support/FakeAccounts.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <utmpx.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lmr::platform {
namespace {

// "KEY=VALUE" lines of a logind session file.
std::string session(const std::string& user, const std::string& type,
                    const std::string& sessionClass, bool active = true, bool remote = false) {
  return "# This is private data. Do not parse.\nUID=1000\nUSER=" + user +
         "\nACTIVE=" + (active ? "1" : "0") + "\nSTATE=active\nREMOTE=" + (remote ? "1" : "0") +
         "\nTYPE=" + type + "\nCLASS=" + sessionClass + "\nSEAT=seat0\n";
}

struct SeatCase {
  const char* label;
  const char* activeSession;
  std::optional<std::string> sessionFile;
  std::optional<std::string> expected;
};

void PrintTo(const SeatCase& seatCase, std::ostream* out) {
  *out << seatCase.label;
}

class LogindSeatTest : public testing::TestWithParam<SeatCase> {};

// The first seat names its active session; that session alone decides.
TEST_P(LogindSeatTest, TheActiveSessionOfTheFirstSeatDecides) {
  const SeatCase& seatCase = GetParam();
  test::TempDir logind;
  logind.writeFile("seats/seat0", "IS_SEAT0=1\nCAN_GRAPHICAL=1\nACTIVE=" +
                                      std::string(seatCase.activeSession) + "\nACTIVE_UID=1000\n");
  if (seatCase.sessionFile) {
    logind.writeFile("sessions/c2", *seatCase.sessionFile);
  }
  // An active graphical session elsewhere must not stand in for the first seat's.
  logind.writeFile("sessions/c9", session("mallory", "x11", "user"));
  EXPECT_TRUE(logindRuns(logind.path()));
  EXPECT_EQ(logindConsoleUser(logind.path()), seatCase.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, LogindSeatTest,
    testing::Values(
        SeatCase{"wayland", "c2", session("alice", "wayland", "user"), "alice"},
        SeatCase{"x11", "c2", session("alice", "x11", "user"), "alice"},
        SeatCase{"greeter", "c2", session("gdm", "wayland", "greeter"), "loginwindow"},
        SeatCase{"text_console", "c2", session("alice", "tty", "user"), std::nullopt},
        SeatCase{"background_session", "c2", session("alice", "x11", "background"), std::nullopt},
        SeatCase{"user_name_with_slash", "c2", session("../alice", "x11", "user"), std::nullopt},
        SeatCase{"missing_session_file", "c2", std::nullopt, std::nullopt},
        SeatCase{"session_id_leaving_the_folder", "../sessions/c2", session("alice", "x11", "user"),
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LogindSessionsTest, WithoutAnActiveSessionOnTheFirstSeatALocalActiveGraphicalOneCounts) {
  test::TempDir logind;
  logind.writeFile("seats/seat0", "IS_SEAT0=1\n");
  logind.writeFile("sessions/1", session("gdm", "wayland", "greeter"));
  logind.writeFile("sessions/2", session("carol", "x11", "user", /*active=*/false));
  logind.writeFile("sessions/3", session("dave", "x11", "user", true, /*remote=*/true));
  logind.writeFile("sessions/4", session("erin", "tty", "user"));
  logind.writeFile("sessions/5.ref", "");
  logind.writeFile("sessions/6", session("alice", "wayland", "user"));
  EXPECT_EQ(logindConsoleUser(logind.path()), "alice");

  logind.writeFile("sessions/6", session("alice", "wayland", "user", /*active=*/false));
  EXPECT_EQ(logindConsoleUser(logind.path()), "loginwindow");
}

TEST(LogindSessionsTest, NoSessionFolderMeansLogindDoesNotRun) {
  test::TempDir logind;
  EXPECT_FALSE(logindRuns(logind.path()));
  EXPECT_FALSE(logindRuns(logind.path("missing")));
  EXPECT_EQ(logindConsoleUser(logind.path()), std::nullopt);
}

// Login records, written the way the C library writes them.
class UtmpTest : public testing::Test {
protected:
  UtmpTest() {
    accounts_.addUser({"alice", 501, 20});
    accounts_.addUser({"bob", 502, 20});
  }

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
  EXPECT_EQ(consoleUser(), std::nullopt);
  add(USER_PROCESS, "bob", "pts/0", getpid(), "203.0.113.7");
  add(USER_PROCESS, "alice", "tty1", gonePid);
  // A record cut short is not read.
  folder_.writeFile("utmp", records_ + std::string(sizeof(utmpx) / 2, 'x'));
  EXPECT_EQ(consoleUser(), std::nullopt);
}

TEST(LinuxAccountsConsoleUserTest, TheVariableWinsThenLogindThenTheLoginRecords) {
  test::TempDir sources;
  sources.writeFile("logind/seats/seat0", "ACTIVE=c1\n");
  sources.writeFile("logind/sessions/c1", session("root", "x11", "user"));
  const LinuxAccounts fromLogind({sources.path("logind"), sources.path("utmp")});
  const LinuxAccounts withoutLogind({sources.path("no-logind"), sources.path("utmp")});

  {
    const test::ScopedEnvironment unset(LinuxAccounts::consoleUserVariable, std::nullopt);
    EXPECT_EQ(fromLogind.consoleUser(), "root");
    EXPECT_EQ(withoutLogind.consoleUser(), std::nullopt);
  }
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
