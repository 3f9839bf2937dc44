/*
 * Exercises LinuxFileSystem's size and kind queries on real trees built in a TempDir. sizeBelow
 * sums regular-file bytes and counts every entry beneath a folder without following links.
 * logicalSize reports the item's own size, and kind and exists inspect the item itself rather than
 * a link's target. The fixture's at() turns a TempDir-relative name into a file URL, optionally
 * marked as a directory.
 */
#include "platform/linux/LinuxFileSystem.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace lmr::platform {
namespace {

using test::TempDir;

class FileSystemSizeTest : public ::testing::Test {
protected:
  URL at(const std::string& relative, bool isDirectory = false) const {
    return URL::fileURL(dir.path(relative), isDirectory);
  }

  TempDir dir;
  LinuxFileSystem fileSystem;
};

TEST_F(FileSystemSizeTest, SumsRegularFilesBelowIncludingHiddenAndPackageContents) {
  dir.writeFile("tree/file", std::string(10, 'a'));
  dir.writeFile("tree/.hidden", std::string(5, 'b'));
  dir.writeFile("tree/sub/deep", std::string(7, 'c'));
  dir.writeFile("tree/Tool.app/Contents/MacOS/Tool", std::string(20, 'd'));
  dir.makeDirectories("tree/empty");
  // Content outside the tree, reachable only through links.
  dir.writeFile("outside/big", std::string(1000, 'e'));
  // Both links count as entries, but the 1000 bytes behind them must not enter the sum, and
  // folderLink must not be descended.
  dir.makeSymlink(dir.path("outside/big"), "tree/fileLink");
  dir.makeSymlink(dir.path("outside"), "tree/folderLink");

  const auto size = fileSystem.sizeBelow(at("tree", true));
  ASSERT_TRUE(size) << size.error().message();
  // Only the four regular files add bytes: 10+5+7+20 = 42, while directories and links add none.
  EXPECT_EQ(size->bytes, 10u + 5 + 7 + 20);
  // file, .hidden, sub, deep, Tool.app, Contents, MacOS, Tool, empty, fileLink, folderLink
  EXPECT_EQ(size->entries, 11u);
}

TEST_F(FileSystemSizeTest, AnEmptyFolderHasNoEntries) {
  dir.makeDirectories("empty");
  const auto size = fileSystem.sizeBelow(at("empty", true));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->entries, 0u);
  EXPECT_EQ(size->bytes, 0u);
}

TEST_F(FileSystemSizeTest, OnlyARealFolderCanBeWalked) {
  dir.writeFile("file", "abc");
  dir.makeDirectories("folder");
  dir.writeFile("folder/inside", "abcdef");
  dir.makeSymlink(dir.path("folder"), "folderLink");

  // A link to a folder fails as not_a_directory, so sizeBelow does not follow the item it is given
  // either.
  const std::pair<const char*, std::errc> cases[] = {
      {"file", std::errc::not_a_directory},
      {"missing", std::errc::no_such_file_or_directory},
      {"folderLink", std::errc::not_a_directory},
  };
  for (const auto& [name, error] : cases) {
    const auto size = fileSystem.sizeBelow(at(name));
    ASSERT_FALSE(size) << name;
    EXPECT_EQ(size.error(), std::make_error_code(error)) << name;
  }
}

TEST_F(FileSystemSizeTest, LogicalSizeOfTheItemItself) {
  dir.writeFile("file", std::string(1234, 'x'));
  dir.makeDirectories("folder");
  dir.writeFile("folder/inside", "abcdef");
  dir.makeSymlink(dir.path("file"), "fileLink");

  EXPECT_EQ(fileSystem.logicalSize(at("file")).value_or(0), 1234u);
  // Folders and links report 0 rather than their contents or target, and value_or(99) makes a
  // missing value fail the check.
  EXPECT_EQ(fileSystem.logicalSize(at("folder")).value_or(99), 0u);
  EXPECT_EQ(fileSystem.logicalSize(at("fileLink")).value_or(99), 0u);
  const auto missing = fileSystem.logicalSize(at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// Big enough for the walk to share its folders between threads: the figure must be the same
// as one thread's, and no thread may pass through a link.
TEST_F(FileSystemSizeTest, ALargeTreeSumsExactlyWhenWalkedByManyThreads) {
  dir.writeFile("outside/huge", std::string(100000, 'h'));
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
  // Expected totals are built alongside the tree: 40 top folders, 160 subfolders, 4800 files and
  // 40 links give 5040 entries. File sizes top+sub+file range from 0 to 72 bytes, and the
  // 100000-byte file behind each link must never be added.
  for (int top = 0; top < 40; ++top) {
    const std::string topFolder = "tree/t" + std::to_string(top);
    ++entries;
    for (int sub = 0; sub < 4; ++sub) {
      const std::string folder = topFolder + "/s" + std::to_string(sub);
      ++entries;
      for (int file = 0; file < 30; ++file) {
        const std::size_t size = static_cast<std::size_t>(top + sub + file);
        dir.writeFile(folder + "/f" + std::to_string(file), std::string(size, 'x'));
        bytes += size;
        ++entries;
      }
    }
    dir.makeSymlink(dir.path("outside"), topFolder + "/s0/linkToOutside");
    ++entries;
  }

  const auto size = fileSystem.sizeBelow(at("tree", true));
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(size->bytes, bytes);
  EXPECT_EQ(size->entries, entries);
  // With every folder readable, unreadable stays empty.
  EXPECT_TRUE(size->unreadable.empty());
}

TEST_F(FileSystemSizeTest, KindNeverFollowsALink) {
  dir.writeFile("file");
  dir.makeDirectories("folder");
  dir.makeSymlink(dir.path("folder"), "folderLink");
  dir.makeSymlink(dir.path("nowhere"), "danglingLink");
  // mkfifo makes an item that is neither file, folder nor link, so that ItemKind::other is
  // reached.
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);

  const std::pair<const char*, ItemKind> cases[] = {
      {"file", ItemKind::regularFile},
      {"folder", ItemKind::directory},
      {"folderLink", ItemKind::symbolicLink},
      {"danglingLink", ItemKind::symbolicLink},
      {"fifo", ItemKind::other},
      {"missing", ItemKind::none},
  };
  for (const auto& [name, kind] : cases) {
    EXPECT_EQ(fileSystem.kind(at(name)), kind) << name;
  }
  // exists is true for a dangling link, so it too checks the link rather than its target.
  EXPECT_TRUE(fileSystem.exists(at("danglingLink")));
  EXPECT_FALSE(fileSystem.exists(at("missing")));
}

} // namespace
} // namespace lmr::platform
