#include "photos/LibraryPaths.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace lmr::photos {
namespace {

TEST(LibraryPaths, ASinglePathComponentIsOneNonEmptyName) {
  for (const char* good : {"R1", "ABCD-1234", "a b", "..x", "x.."}) {
    EXPECT_TRUE(isSinglePathComponent(good)) << good;
  }
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."),
                                 std::string("a/b"), std::string("/"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(isSinglePathComponent(bad)) << bad;
  }
}

TEST(LibraryPaths, APathInsideTheLibraryMustNotClimbOutOrPassThroughALink) {
  const test::TempDir root;
  root.makeDirectories("L/Thumbnails/Trip");
  root.makeDirectories("outside");
  root.makeSymlink(root.path("outside"), "L/linked");
  root.writeFile("L/file", "x");
  const std::string library = root.path("L");

  EXPECT_TRUE(checkInsideLibrary(library, "/Thumbnails/Trip/V1"));
  EXPECT_TRUE(checkInsideLibrary(library, "/Thumbnails/missing/deeper/V1"));
  // The item itself may be a link: the removal removes the link, not what it names.
  EXPECT_TRUE(checkInsideLibrary(library, "/linked"));
  EXPECT_FALSE(checkInsideLibrary(library, "/linked/V1"));
  EXPECT_FALSE(checkInsideLibrary(library, "/file/V1"));
  EXPECT_FALSE(checkInsideLibrary(library, "/Thumbnails/../../outside"));
  EXPECT_FALSE(checkInsideLibrary(library, "/Thumbnails/./x"));
}

TEST(LibraryPaths, ADatabaseMustBeTheOwnersOnlyNameOfARegularFile) {
  const test::TempDir root;
  root.writeFile("db", "x");
  root.makeSymlink(root.path("db"), "link");
  root.makeDirectories("folder");
  const uid_t owner = ::geteuid();

  const auto checked = checkedDatabaseFile(root.path("db"), owner);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_FALSE(checkedDatabaseFile(root.path("db"), owner + 1).has_value());
  EXPECT_FALSE(checkedDatabaseFile(root.path("link"), owner).has_value());
  EXPECT_FALSE(checkedDatabaseFile(root.path("folder"), owner).has_value());
  EXPECT_FALSE(checkedDatabaseFile(root.path("missing"), owner).has_value());
  ASSERT_EQ(::link(root.path("db").c_str(), root.path("second").c_str()), 0);
  EXPECT_FALSE(checkedDatabaseFile(root.path("db"), owner).has_value());
}

} // namespace
} // namespace lmr::photos
