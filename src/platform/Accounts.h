#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace lmr::platform {

// One user account of the host.
struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;

  bool operator==(const Account&) const = default;
};

// The host's user accounts: who a uid is, who may administer the machine and who is logged in
// at the console. Every call asks the host anew, so a change to the accounts counts from the
// next call.
class Accounts {
public:
  virtual ~Accounts() = default;

  // The account of that login name; none for an unknown name or one that is no plain account
  // name (empty, "." or "..", or holding "/" or NUL).
  virtual std::optional<Account> userNamed(std::string_view name) const = 0;
  // The account of that uid; none when no account has it.
  virtual std::optional<Account> userWithID(uid_t uid) const = 0;
  // Whether the account belongs, as its primary group or a supplementary one, to a group of
  // administrators.
  virtual bool isAdministrator(const Account& account) const = 0;
  // The user logged in at the graphical console, named as the system names it: "loginwindow"
  // while the login screen is shown there, none when no one is logged in. Always a plain
  // account name.
  virtual std::optional<std::string> consoleUser() const = 0;

  // Whether a name can name an account at all, before anyone is asked about it.
  static bool isPlainAccountName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
  }
};

} // namespace lmr::platform
