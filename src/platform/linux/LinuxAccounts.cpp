/*
 * Answers account questions from the C library's passwd and group databases through the reentrant
 * lookups and getgrouplist, growing each lookup's buffer by doubling while the call reports
 * ERANGE. Names must be plain before a lookup, and entries whose names are not plain are dropped.
 * consoleUser picks one source for the console user and passes this object to it for resolving
 * uids and names.
 */
#include "platform/linux/LinuxAccounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace lmr::platform {

namespace {

// Entries larger than this are taken as a broken database rather than grown into.
constexpr std::size_t maxEntryBuffer = 1U << 20;

// Buffer sizes go 1024, 2048, and so on up to 1 MiB. An ERANGE at 1 MiB ends the loop with the
// error still set, so the entry counts as absent. A found entry whose name is not plain is refused
// too.
template <class Lookup> std::optional<Account> passwdEntry(Lookup lookup) {
  std::vector<char> buffer(1024);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < maxEntryBuffer) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr || found->pw_name == nullptr ||
      !Accounts::isPlainAccountName(found->pw_name)) {
    return std::nullopt;
  }
  return Account{found->pw_name, found->pw_uid, found->pw_gid};
}

std::optional<gid_t> groupNamed(std::string_view name) {
  const std::string text(name);
  std::vector<char> buffer(1024);
  group entry{};
  group* found = nullptr;
  int error = 0;
  while ((error = getgrnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
             ERANGE &&
         buffer.size() < maxEntryBuffer) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr) {
    return std::nullopt;
  }
  return found->gr_gid;
}

// The primary group and every supplementary group of the account.
std::vector<gid_t> groupsOf(const Account& account) {
  std::vector<gid_t> groups(32);
  for (;;) {
    int count = static_cast<int>(groups.size());
    const int result = getgrouplist(account.name.c_str(), account.gid, groups.data(), &count);
    if (result >= 0) {
      groups.resize(static_cast<std::size_t>(std::max(result, 0)));
      return groups;
    }
    // The list did not fit: count now says how many there are.
    const auto needed = static_cast<std::size_t>(count);
    // When the list does not fit, getgrouplist returns -1 and sets count to the number needed. A
    // count no larger than the buffer would loop without progress, and one over 65536 would grow
    // without bound, so in both cases only the primary group is kept.
    if (needed <= groups.size() || needed > 65536) {
      return {account.gid};
    }
    groups.resize(needed);
  }
}

} // namespace

LinuxAccounts::LinuxAccounts(ConsoleUserSources consoleUserSources)
    : consoleUserSources_(std::move(consoleUserSources)) {}

std::optional<Account> LinuxAccounts::userNamed(std::string_view name) const {
  if (!isPlainAccountName(name)) {
    return std::nullopt;
  }
  const std::string text(name);
  return passwdEntry([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
    return getpwnam_r(text.c_str(), entry, buffer, size, found);
  });
}

std::optional<Account> LinuxAccounts::userWithID(uid_t uid) const {
  return passwdEntry([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
    return getpwuid_r(uid, entry, buffer, size, found);
  });
}

bool LinuxAccounts::isAdministrator(const Account& account) const {
  if (!isPlainAccountName(account.name)) {
    return false;
  }
  const std::vector<gid_t> groups = groupsOf(account);
  // Membership in any one of the groups suffices, compared by gid, and a group missing from the
  // group database is skipped.
  return std::any_of(administratorGroups.begin(), administratorGroups.end(),
                     [&](std::string_view name) {
                       const std::optional<gid_t> gid = groupNamed(name);
                       return gid && std::find(groups.begin(), groups.end(), *gid) != groups.end();
                     });
}

std::optional<std::string> LinuxAccounts::consoleUser() const {
  // A set variable decides alone: a value that is not a plain account name gives no one, without
  // falling back to logind or the login records.
  if (const char* named = std::getenv(consoleUserVariable)) {
    return isPlainAccountName(named) ? std::optional<std::string>(named) : std::nullopt;
  }
  // The logind source is optional; without it, or when logind does not run, the utmp file is read.
  if (consoleUserSources_.logind && consoleUserSources_.logind->running()) {
    return logindConsoleUser(*consoleUserSources_.logind, *this);
  }
  return utmpConsoleUser(consoleUserSources_.utmpFile, *this);
}

} // namespace lmr::platform
