/*
 * Tests LinuxProcessIdentity. The login name comes from LMR_LOGIN_NAME when it is set and
 * non-empty, otherwise from the effective user's passwd entry. The home folder follows the macOS
 * layout under the root, and the process name is the executable's. Only the main thread counts as
 * main.
 */
#include "platform/linux/LinuxProcessIdentity.h"

#include "support/ScopedEnvironment.h"
#include "support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <thread>

namespace lmr::platform {
namespace {

TEST(ProcessIdentityTest, LoginNameComesFromThePasswdEntryOfTheEffectiveUser) {
  test::ScopedEnvironment unset("LMR_LOGIN_NAME", std::nullopt);
  // With the override unset, the passwd entry for the effective uid is the name expected.
  const passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(LinuxProcessIdentity().loginName(), entry->pw_name);
}

TEST(ProcessIdentityTest, HomeFollowsTheMacOSLayoutUnderTheRoot) {
  test::ScopedRoot root("/tmp/r");
  struct Case {
    const char* loginName;
    const char* home;
  };
  // "a b" shows the home URL encodes a space as %20.
  const Case cases[] = {
      {"root", "file:///tmp/r/var/root/"},
      {"alice", "file:///tmp/r/Users/alice/"},
      {"a b", "file:///tmp/r/Users/a%20b/"},
  };
  for (const Case& c : cases) {
    test::ScopedEnvironment name("LMR_LOGIN_NAME", c.loginName);
    const LinuxProcessIdentity identity;
    EXPECT_EQ(identity.loginName(), c.loginName);
    EXPECT_EQ(identity.homeDirectory().absoluteString(), c.home);
  }
}

TEST(ProcessIdentityTest, EmptyOverrideIsIgnored) {
  test::ScopedEnvironment empty("LMR_LOGIN_NAME", "");
  EXPECT_FALSE(LinuxProcessIdentity().loginName().empty());
}

TEST(ProcessIdentityTest, ProcessNameIsTheExecutableFileName) {
  // The test binary is named unit_platform.
  EXPECT_EQ(LinuxProcessIdentity().processName(), "unit_platform");
}

TEST(ProcessIdentityTest, OnlyTheMainThreadIsMain) {
  EXPECT_TRUE(isMainThread());
  bool inThread = true;
  // The thread writes the flag and join happens before it is read, so the read sees that write.
  std::thread([&] { inThread = isMainThread(); }).join();
  EXPECT_FALSE(inThread);
}

} // namespace
} // namespace lmr::platform
