/*
 * Tests LinuxFileSystem's listChildren and removeChild. listChildren gives the direct entries of a
 * folder, each with a name and an ItemKind. removeChild takes a folder URL and one name, and
 * removes a file, a whole folder tree, or a link itself. The name must be a single plain
 * component. A link on the way owned by another user, or root's link inside a folder another user
 * owns, makes both calls fail with untrustedLink.
 */
#include "platform/linux/LinuxFileSystem.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace lmr::platform {
namespace {

using test::TempDir;

class FileSystemChildrenTest : public ::testing::Test {
protected:
  // true marks the URL as a folder.
  URL folder(const std::string& relative) const { return URL::fileURL(dir.path(relative), true); }
  bool present(const std::string& relative) const {
    struct stat status {};
    return lstat(dir.path(relative).c_str(), &status) == 0;
  }

  TempDir dir;
  LinuxFileSystem fileSystem;
};

TEST_F(FileSystemChildrenTest, ListsTheDirectChildrenWithTheirKinds) {
  dir.writeFile("box/file", "abc");
  dir.writeFile("box/.hidden");
  dir.writeFile("box/sub/deeper");
  dir.makeSymlink(dir.path("box/sub"), "box/link");
  // The FIFO lists as ItemKind::other, and the link to sub as symbolicLink, not directory.
  // sub/deeper is absent because only direct children are listed.
  ASSERT_EQ(mkfifo(dir.path("box/fifo").c_str(), 0600), 0);

  auto children = fileSystem.listChildren(folder("box"));
  ASSERT_TRUE(children) << children.error().message();
  // Sorted by name, since the listing's order is not part of what is checked.
  std::sort(children->begin(), children->end(),
            [](const FolderChild& a, const FolderChild& b) { return a.name < b.name; });
  const std::vector<std::pair<std::string, ItemKind>> expected{{".hidden", ItemKind::regularFile},
                                                               {"fifo", ItemKind::other},
                                                               {"file", ItemKind::regularFile},
                                                               {"link", ItemKind::symbolicLink},
                                                               {"sub", ItemKind::directory}};
  ASSERT_EQ(children->size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ((*children)[index].name, expected[index].first);
    EXPECT_EQ((*children)[index].kind, expected[index].second) << expected[index].first;
  }
}

TEST_F(FileSystemChildrenTest, OnlyAFolderHasChildren) {
  dir.writeFile("file");
  dir.makeDirectories("real");
  dir.makeSymlink(dir.path("real"), "link");
  // The URL is marked as a folder, yet the error comes from what the item really is.
  EXPECT_EQ(fileSystem.listChildren(folder("file")).error(), std::errc::not_a_directory);
  EXPECT_EQ(fileSystem.listChildren(folder("missing")).error(),
            std::errc::no_such_file_or_directory);
  // A link of our own is followed, as the system's own links are.
  EXPECT_TRUE(fileSystem.listChildren(folder("link")));
}

TEST_F(FileSystemChildrenTest, RemovesAFileOrAFolderWithEverythingInIt) {
  dir.writeFile("box/file", "abc");
  dir.writeFile("box/sub/a/b/c", "x");
  dir.writeFile("box/sub/.hidden", "x");
  dir.writeFile("box/keep", "x");

  EXPECT_FALSE(fileSystem.removeChild(folder("box"), "file"));
  // sub holds a nested tree and a hidden file, and all of it goes.
  EXPECT_FALSE(fileSystem.removeChild(folder("box"), "sub"));

  EXPECT_FALSE(present("box/file"));
  EXPECT_FALSE(present("box/sub"));
  EXPECT_TRUE(present("box/keep"));
  // A name that is not there is an error, not a quiet success.
  EXPECT_EQ(fileSystem.removeChild(folder("box"), "gone"), std::errc::no_such_file_or_directory);
}

TEST_F(FileSystemChildrenTest, ALinkIsRemovedAsTheLinkAndItsTargetStays) {
  dir.writeFile("precious/data", "keep me");
  dir.makeSymlink(dir.path("precious"), "box/toFolder");
  dir.makeSymlink(dir.path("precious/data"), "box/toFile");
  dir.makeSymlink("nowhere", "box/dangling");
  // A link inside a folder that is removed: removing sub must take the link and not go into
  // precious.
  dir.makeSymlink(dir.path("precious"), "box/sub/inner");

  for (const char* name : {"toFolder", "toFile", "dangling", "sub"}) {
    EXPECT_FALSE(fileSystem.removeChild(folder("box"), name)) << name;
    EXPECT_FALSE(present(std::string("box/") + name)) << name;
  }
  EXPECT_TRUE(present("precious/data"));
  // precious/data still holds all 7 bytes of "keep me".
  EXPECT_EQ(std::filesystem::file_size(dir.path("precious/data")), 7u);
}

TEST_F(FileSystemChildrenTest, ANameMustBeOnePlainComponent) {
  dir.writeFile("box/sub/file");
  dir.writeFile("other/file");
  // Empty, dot, dot-dot and any name holding a slash are all refused, and nothing below box or in
  // other is touched.
  for (const char* name : {"", ".", "..", "sub/file", "../other"}) {
    EXPECT_EQ(fileSystem.removeChild(folder("box"), name), std::errc::invalid_argument) << name;
  }
  // The view keeps all 5 bytes, NUL included. Read as a C string, the name would end after sub. It
  // is refused whole, and sub stays, as checked below.
  EXPECT_EQ(fileSystem.removeChild(folder("box"), std::string_view("sub\0x", 5)),
            std::errc::invalid_argument);
  EXPECT_TRUE(present("box/sub/file"));
  EXPECT_TRUE(present("other/file"));
}

// A folder on the way that another user could point elsewhere is not passed through.
TEST_F(FileSystemChildrenTest, AFolderReachedThroughAnotherUsersLinkIsNotTouched) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a link to another user needs root";
  }
  dir.writeFile("system/Caches/keep", "x");
  dir.makeDirectories("home");
  dir.makeSymlink(dir.path("system"), "home/Library");
  // The link on the way now belongs to uid 501, while the folder it leads to belongs to root.
  ASSERT_EQ(lchown(dir.path("home/Library").c_str(), 501, 20), 0);

  EXPECT_EQ(fileSystem.listChildren(folder("home/Library/Caches")).error(),
            FileSystemErrc::untrustedLink);
  EXPECT_EQ(fileSystem.removeChild(folder("home/Library/Caches"), "keep"),
            FileSystemErrc::untrustedLink);
  // Root's link in a folder the other user owns is no safer: the user could have swapped it.
  ASSERT_EQ(lchown(dir.path("home/Library").c_str(), 0, 0), 0);
  // The link is root's again, but the folder holding it now belongs to uid 501.
  ASSERT_EQ(chown(dir.path("home").c_str(), 501, 20), 0);
  EXPECT_EQ(fileSystem.removeChild(folder("home/Library/Caches"), "keep"),
            FileSystemErrc::untrustedLink);
  // keep survived all three refused calls.
  EXPECT_TRUE(present("system/Caches/keep"));
}

} // namespace
} // namespace lmr::platform
