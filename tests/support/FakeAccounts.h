#pragma once

#include "platform/Accounts.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lmr::test {

// Accounts the test lists, which of them are administrators and who is at the console.
class FakeAccounts final : public platform::Accounts {
public:
  void addUser(platform::Account account, bool administrator = false);
  // No one at first.
  void setConsoleUser(std::optional<std::string> name);

  std::optional<platform::Account> userNamed(std::string_view name) const override;
  std::optional<platform::Account> userWithID(uid_t uid) const override;
  bool isAdministrator(const platform::Account& account) const override;
  std::optional<std::string> consoleUser() const override;

private:
  mutable std::mutex mutex_;
  std::vector<platform::Account> users_;
  std::set<uid_t> administrators_;
  std::optional<std::string> consoleUser_;
};

} // namespace lmr::test
