#pragma once

#include "platform/Accounts.h"

#include <mutex>
#include <set>
#include <vector>

namespace lmr::test {

// Accounts the test lists, and which of them are administrators.
class FakeAccounts final : public platform::Accounts {
public:
  void addUser(platform::Account account, bool administrator = false);

  std::optional<platform::Account> userNamed(std::string_view name) const override;
  std::optional<platform::Account> userWithID(uid_t uid) const override;
  bool isAdministrator(const platform::Account& account) const override;

private:
  mutable std::mutex mutex_;
  std::vector<platform::Account> users_;
  std::set<uid_t> administrators_;
};

} // namespace lmr::test
