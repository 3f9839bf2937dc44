/*
 * Tests canonicalURL on a tree with a relative link, an absolute link, and two links that point at
 * each other. Each result is compared by path and by its directory mark against the canonical form
 * of the temporary folder itself, so a host whose temporary folder lies behind a link still
 * matches. Failures must come back as no_such_file_or_directory, not_a_directory,
 * too_many_symbolic_link_levels, or untrustedLink for a link owned by another user.
 */
#include "platform/linux/LinuxFileSystem.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace lmr::platform {
namespace {

using test::TempDir;

class FileSystemCanonicalTest : public ::testing::Test {
protected:
  FileSystemCanonicalTest() {
    dir.writeFile("private/tmp/file");
    dir.makeDirectories("Library/Caches");
    dir.makeSymlink("private/tmp", "tmp");                     // relative, as macOS has it
    dir.makeSymlink(dir.path("Library/Caches"), "cachesLink"); // absolute
    // loopA and loopB point at each other, so resolving either never reaches a real item.
    dir.makeSymlink("loopB", "loopA");
    dir.makeSymlink("loopA", "loopB");
  }

  std::expected<URL, std::error_code> canonical(const std::string& path) const {
    return fileSystem.canonicalURL(URL::fileURL(path));
  }

  TempDir dir;
  LinuxFileSystem fileSystem;
};

TEST_F(FileSystemCanonicalTest, ResolvesDotsAndTheLinksOfTheLayout) {
  // The temporary folder itself may lie behind a link on some hosts.
  const auto base = canonical(dir.path());
  ASSERT_TRUE(base) << base.error().message();
  const std::string root = base->path();

  // cachesLink/.. resolves the link first and then goes up, giving Library and not the temporary
  // folder. The root resolves to itself, marked as a directory.
  const std::pair<std::string, URL> cases[] = {
      {dir.path("Library/./Caches/../Caches"), URL::fileURL(root + "/Library/Caches", true)},
      {dir.path("tmp"), URL::fileURL(root + "/private/tmp", true)},
      {dir.path("tmp/file"), URL::fileURL(root + "/private/tmp/file")},
      {dir.path("cachesLink/.."), URL::fileURL(root + "/Library", true)},
      {"/", URL::fileURL("/", true)},
  };
  for (const auto& [path, expected] : cases) {
    const auto result = canonical(path);
    ASSERT_TRUE(result) << path << ": " << result.error().message();
    EXPECT_EQ(result->path(), expected.path()) << path;
    // Only folder results carry the directory mark, so tmp/file has none.
    EXPECT_EQ(result->hasDirectoryPath(), expected.hasDirectoryPath()) << path;
  }
}

TEST_F(FileSystemCanonicalTest, FailsOnWhatCannotBeResolved) {
  // tmp/file is a regular file, so any component below it gives not_a_directory.
  const std::pair<std::string, std::error_code> cases[] = {
      {dir.path("missing/Caches"), std::make_error_code(std::errc::no_such_file_or_directory)},
      {dir.path("tmp/file/below"), std::make_error_code(std::errc::not_a_directory)},
      {dir.path("loopA"), std::make_error_code(std::errc::too_many_symbolic_link_levels)},
  };
  for (const auto& [path, error] : cases) {
    const auto result = canonical(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), error) << path;
  }
}

TEST_F(FileSystemCanonicalTest, ALinkAnotherUserCouldHaveMadeIsNotFollowed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a link to another user needs root";
  }
  // uid 501, gid 20 is a user other than the root running this test.
  ASSERT_EQ(lchown(dir.path("cachesLink").c_str(), 501, 20), 0);
  EXPECT_EQ(canonical(dir.path("cachesLink")).error(), FileSystemErrc::untrustedLink);
}

} // namespace
} // namespace lmr::platform
