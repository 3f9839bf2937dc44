/*
 * Holds the listed accounts, a set of administrator uids and the console user's name, all behind
 * one mutex so that lookups may come from any thread. Lookups return a copy of the first account
 * added that matches, so a later duplicate is never found. Administrators are matched by uid, so
 * any account sharing that uid counts as one.
 */
#include "support/FakeAccounts.h"

#include <algorithm>

namespace lmr::test {

void FakeAccounts::addUser(platform::Account account, bool administrator) {
  std::lock_guard lock(mutex_);
  // Only adds: adding the same uid again without the flag doesn't take it back.
  if (administrator) {
    administrators_.insert(account.uid);
  }
  users_.push_back(std::move(account));
}

void FakeAccounts::setConsoleUser(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  consoleUser_ = std::move(name);
}

std::optional<platform::Account> FakeAccounts::userNamed(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(users_.begin(), users_.end(),
                                  [&](const platform::Account& user) { return user.name == name; });
  return found == users_.end() ? std::nullopt : std::optional(*found);
}

std::optional<platform::Account> FakeAccounts::userWithID(uid_t uid) const {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(users_.begin(), users_.end(),
                                  [&](const platform::Account& user) { return user.uid == uid; });
  return found == users_.end() ? std::nullopt : std::optional(*found);
}

bool FakeAccounts::isAdministrator(const platform::Account& account) const {
  std::lock_guard lock(mutex_);
  return administrators_.contains(account.uid);
}

std::optional<std::string> FakeAccounts::consoleUser() const {
  std::lock_guard lock(mutex_);
  return consoleUser_;
}

} // namespace lmr::test
