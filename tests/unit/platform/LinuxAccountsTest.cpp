#include "platform/linux/LinuxAccounts.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>

#include <string>

namespace lmr::platform {
namespace {

// Every Linux host has root as uid 0 and a group 0; nothing else about the host's accounts is
// assumed.
TEST(LinuxAccountsTest, FindsRootByNameAndByUid) {
  const LinuxAccounts accounts;

  const std::optional<Account> byID = accounts.userWithID(0);
  const std::optional<Account> byName = accounts.userNamed("root");

  ASSERT_TRUE(byID.has_value());
  EXPECT_EQ(byID->name, "root");
  EXPECT_EQ(byID->gid, 0U);
  EXPECT_EQ(byName, byID);
}

TEST(LinuxAccountsTest, NamesThatCannotBeAccountsFindNoOne) {
  const LinuxAccounts accounts;
  for (const std::string& name :
       {std::string(""), std::string("."), std::string(".."), std::string("root/.."),
        std::string("ro\0ot", 5), std::string("no-such-account-lmr-test")}) {
    EXPECT_FALSE(accounts.userNamed(name).has_value()) << name;
  }
}

TEST(LinuxAccountsTest, AnUnusedUidHasNoAccount) {
  const LinuxAccounts accounts;
  // The largest uid below the "no uid" value; no distribution hands it out.
  EXPECT_FALSE(accounts.userWithID(static_cast<uid_t>(-2)).has_value());
}

// Membership is read from the group database: an account is an administrator exactly when one
// of the administrator groups that exist on this host holds it.
TEST(LinuxAccountsTest, AdministratorsAreTheMembersOfTheAdministratorGroups) {
  const LinuxAccounts accounts;
  const std::optional<Account> root = accounts.userWithID(0);
  ASSERT_TRUE(root.has_value());

  bool rootIsMember = false;
  for (std::string_view name : LinuxAccounts::administratorGroups) {
    if (const group* entry = getgrnam(std::string(name).c_str())) {
      rootIsMember = rootIsMember || entry->gr_gid == root->gid;
      for (char** member = entry->gr_mem; *member != nullptr; ++member) {
        rootIsMember = rootIsMember || std::string(*member) == "root";
      }
    }
  }

  EXPECT_EQ(accounts.isAdministrator(*root), rootIsMember);
  EXPECT_FALSE(accounts.isAdministrator(Account{"", 0, 0}));
}

} // namespace
} // namespace lmr::platform
