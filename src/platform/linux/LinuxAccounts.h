#pragma once

#include "platform/Accounts.h"
#include "platform/linux/LinuxConsoleUser.h"

#include <array>
#include <string_view>

namespace lmr::platform {

// The accounts of the passwd and group databases (through the C library, so whatever the name
// service switch names counts). Administrators are the members of "sudo" (Debian and Ubuntu),
// "admin" (older Ubuntu) or "wheel" (most other distributions).
//
// The console user is the one the environment variable LMR_CONSOLE_USER names when it is set
// (set but empty: no one), else logind's when logind runs, else the login records'. The user of
// a greeter session is reported as "loginwindow", as the login screen is on macOS.
class LinuxAccounts final : public Accounts {
public:
  static constexpr const char* consoleUserVariable = "LMR_CONSOLE_USER";

  LinuxAccounts() = default;
  explicit LinuxAccounts(ConsoleUserSources consoleUserSources);

  static constexpr std::array<std::string_view, 3> administratorGroups = {"sudo", "admin", "wheel"};

  std::optional<Account> userNamed(std::string_view name) const override;
  std::optional<Account> userWithID(uid_t uid) const override;
  bool isAdministrator(const Account& account) const override;
  std::optional<std::string> consoleUser() const override;

private:
  ConsoleUserSources consoleUserSources_;
};

} // namespace lmr::platform
