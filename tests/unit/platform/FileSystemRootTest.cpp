/*
 * Checks how FileSystemRoot places fixed absolute locations under a root set by test::ScopedRoot:
 * slashes at the join collapse to one, a nested root restores the one before it when its scope
 * ends, and a relative root is anchored at the working directory.
 */
#include "platform/FileSystemRoot.h"

#include "support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace lmr::platform {
namespace {

TEST(FileSystemRootTest, ResolvesFixedLocationsUnderTheRoot) {
  struct Case {
    std::string root;
    std::string fixedPath;
    std::string expected;
  };
  // Root "/tmp/r//" with "Library" gives "/tmp/r/Library"; an empty or "/" root leaves the path as
  // it is, and a "/" or empty path yields the root alone.
  const Case cases[] = {
      {"/", "/Library", "/Library"},
      {"", "/Library", "/Library"},
      {"/", "/", "/"},
      {"/tmp/r", "/Library/Caches", "/tmp/r/Library/Caches"},
      {"/tmp/r/", "/Library", "/tmp/r/Library"},
      {"/tmp/r//", "Library", "/tmp/r/Library"},
      {"/tmp/r", "/", "/tmp/r"},
      {"/tmp/r", "", "/tmp/r"},
  };
  for (const Case& c : cases) {
    test::ScopedRoot root(c.root);
    EXPECT_EQ(FileSystemRoot::resolve(c.fixedPath), c.expected) << c.root << " " << c.fixedPath;
  }
}

TEST(FileSystemRootTest, PrefixHasNoTrailingSlashAndIsRestored) {
  const std::string before = FileSystemRoot::prefix();
  {
    test::ScopedRoot root("/tmp/r/");
    EXPECT_EQ(FileSystemRoot::prefix(), "/tmp/r");
    {
      test::ScopedRoot inner("/");
      // A "/" root gives an empty prefix.
      EXPECT_EQ(FileSystemRoot::prefix(), "");
    }
    EXPECT_EQ(FileSystemRoot::prefix(), "/tmp/r");
  }
  EXPECT_EQ(FileSystemRoot::prefix(), before);
}

TEST(FileSystemRootTest, RelativeRootIsTakenFromTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  test::ScopedRoot root("sandbox");
  EXPECT_EQ(FileSystemRoot::resolve("/Users"), std::string(cwd) + "/sandbox/Users");
}

} // namespace
} // namespace lmr::platform
