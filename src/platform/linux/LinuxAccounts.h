#pragma once

#include "platform/Accounts.h"

#include <array>
#include <string_view>

namespace lmr::platform {

// The accounts of the passwd and group databases (through the C library, so whatever the name
// service switch names counts). Administrators are the members of "sudo" (Debian and Ubuntu),
// "admin" (older Ubuntu) or "wheel" (most other distributions).
class LinuxAccounts final : public Accounts {
public:
  static constexpr std::array<std::string_view, 3> administratorGroups = {"sudo", "admin", "wheel"};

  std::optional<Account> userNamed(std::string_view name) const override;
  std::optional<Account> userWithID(uid_t uid) const override;
  bool isAdministrator(const Account& account) const override;
};

} // namespace lmr::platform
