/*
 * Reads the console user from the accounts and treats the login window as nobody logged in,
 * logging each answer.
 */
#include "daemon/ConsoleUserName.h"

#include "foundation/QLog.h"

namespace lmr {

std::optional<std::string> consoleUserName(const platform::Accounts& accounts) {
  std::optional<std::string> userName = accounts.consoleUser();
  // An empty optional compares unequal, so "nobody" passes through unchanged.
  if (userName == "loginwindow") {
    QLog("===== username is loginwindow thus return nil");
    return std::nullopt;
  }
  QLog("===== username: " + debugText(userName));
  return userName;
}

} // namespace lmr
