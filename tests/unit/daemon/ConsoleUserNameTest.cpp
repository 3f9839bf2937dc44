/*
 * Checks that consoleUserName reads the console user from FakeAccounts, answers nullopt both for
 * "loginwindow" and for no user, and logs one line for each answer.
 */
#include "daemon/ConsoleUserName.h"

#include "support/DaemonSeams.h"
#include "support/FakeAccounts.h"
#include "support/FakeProcessIdentity.h"
#include "support/FakeSearchPaths.h"
#include "support/LogCapture.h"
#include "support/ScopedPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lmr {
namespace {

TEST(ConsoleUserNameTest, TheLoginWindowCountsAsNobodyAndEachAnswerIsLogged) {
  test::TempDir root;
  test::ScopedPlatform platform;
  test::actAsTheDaemonIn(platform, root);
  // The log is captured under the same temporary root the platform was made to act in.
  const test::LogCapture log(root);

  test::FakeAccounts accounts;
  const struct {
    std::optional<std::string> console;
    std::optional<std::string> expected;
  } cases[] = {{"alice", "alice"}, {"loginwindow", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& each : cases) {
    accounts.setConsoleUser(each.console);
    EXPECT_EQ(consoleUserName(accounts), each.expected) << each.console.value_or("none");
  }

  // The raw-string delimiter x is needed because the expected text holds )". Each of the three
  // calls logs exactly one "===== username" line.
  EXPECT_EQ(log.count(R"x("===== username: Optional(\"alice\")")x"), 1U);
  EXPECT_EQ(log.count(R"("===== username is loginwindow thus return nil")"), 1U);
  EXPECT_EQ(log.count(R"("===== username: nil")"), 1U);
  EXPECT_EQ(log.count("===== username"), 3U);
}

} // namespace
} // namespace lmr
