/*
 * Tests FakeFileSystem, which makes chosen paths fail and hands all other calls to the real disk
 * inside a TempDir. failRemoval, failMoveToTrash and failSize register a path before the calls are
 * made. The calls on that path then return the given error, or permission_denied where none is
 * given, and leave the item in place. removals() and movesToTrash() record each path asked for, in
 * call order, whether the call failed or not.
 */
#include "support/FakeFileSystem.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lmr::test {
namespace {

// lstat, so a link counts as present by itself and not through its target.
bool present(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// Other tests rely on an injected failure leaving the item untouched, and on every other path
// reaching the real file system.
TEST(FakeFileSystem, InjectedFailuresTouchNothingAndOtherPathsAreReal) {
  TempDir dir;
  dir.writeFile("stuck/file", "abc");
  dir.writeFile("free/file", "abcdef");
  FakeFileSystem fileSystem;
  fileSystem.failRemoval(dir.path("stuck"));
  fileSystem.failMoveToTrash(dir.path("stuck"),
                             std::make_error_code(std::errc::device_or_resource_busy));
  fileSystem.failSize(dir.path("stuck"));
  const URL stuck = URL::fileURL(dir.path("stuck"), true);
  const URL free = URL::fileURL(dir.path("free"), true);

  EXPECT_EQ(fileSystem.removeItem(stuck), std::errc::permission_denied);
  EXPECT_EQ(fileSystem.moveToTrash(stuck).error(), std::errc::device_or_resource_busy);
  EXPECT_EQ(fileSystem.sizeBelow(stuck).error(), std::errc::permission_denied);
  // logicalSize fails as well, though only failSize was registered: one registration covers both
  // size queries.
  EXPECT_EQ(fileSystem.logicalSize(stuck).error(), std::errc::permission_denied);
  EXPECT_TRUE(present(dir.path("stuck/file")));

  // free holds a single 6-byte file.
  EXPECT_EQ(fileSystem.sizeBelow(free)->bytes, 6u);
  // The removal returns an error_code, and false means it succeeded.
  EXPECT_FALSE(fileSystem.removeItem(free));
  EXPECT_FALSE(present(dir.path("free")));

  // The refused removal is logged as well as the one that went through.
  EXPECT_EQ(fileSystem.removals(), (std::vector<std::string>{dir.path("stuck"), dir.path("free")}));
  EXPECT_EQ(fileSystem.movesToTrash(), std::vector<std::string>{dir.path("stuck")});
}

TEST(FakeFileSystem, AChildRemovalCanFailAndAnEntryBelowAWalkCanBeUnreadable) {
  TempDir dir;
  dir.writeFile("box/stuck", "abc");
  dir.writeFile("box/free", "abcdef");
  dir.writeFile("box/sub/broken", "0123456789");
  FakeFileSystem fileSystem;
  fileSystem.failRemoval(dir.path("box/stuck"));
  fileSystem.failSize(dir.path("box/sub/broken"));
  const URL box = URL::fileURL(dir.path("box"), true);

  // stuck (3 bytes) plus free (6) gives 9. The 10 bytes of broken are left out and its path is
  // listed as unreadable, yet the whole query still succeeds.
  const auto size = fileSystem.sizeBelow(box);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->bytes, 9u);
  EXPECT_EQ(size->unreadable, std::vector<std::string>{dir.path("box/sub/broken")});

  // The child's path, box joined with the name, matches the registered one, so the child fails
  // just as a direct path would.
  EXPECT_EQ(fileSystem.removeChild(box, "stuck"), std::errc::permission_denied);
  EXPECT_FALSE(fileSystem.removeChild(box, "free"));
  EXPECT_TRUE(present(dir.path("box/stuck")));
  EXPECT_FALSE(present(dir.path("box/free")));
  EXPECT_EQ(fileSystem.removals(),
            (std::vector<std::string>{dir.path("box/stuck"), dir.path("box/free")}));
}

} // namespace
} // namespace lmr::test
