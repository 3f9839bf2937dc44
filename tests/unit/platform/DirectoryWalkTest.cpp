/*
 * Checks walk() over a small temporary tree. Each entry below the given folder is reported with
 * its path, name, parent descriptor, kind and depth. Links are reported but not entered, a folder
 * comes before its contents, and the callback's WalkControl answer can prune a subtree or end the
 * walk. SetUp builds the tree for each test, and walkAll gathers every visit into a map keyed by
 * path relative to the folder, so whole trees compare at once.
 */
#include "platform/DirectoryWalk.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace lmr::platform {
namespace {

class DirectoryWalkTest : public testing::Test {
protected:
  void SetUp() override {
    dir_.writeFile("a/b/file", "12345");
    dir_.writeFile("a/.hidden");
    dir_.writeFile("top");
    dir_.makeDirectories("empty");
    dir_.writeFile("outside/secret");
    // a/link points at ../outside, a sibling of a, so a walk that followed links would report
    // outside/secret a second time under a/link.
    dir_.makeSymlink("../outside", "a/link");
  }

  // Relative path -> (isDirectory, isSymlink, depth) of every visited entry.
  struct Seen {
    bool isDirectory;
    bool isSymlink;
    unsigned depth;
    bool operator==(const Seen&) const = default;
  };
  // The prefix is the folder plus one slash. Given a folder that already ends in a slash, the
  // prefix is one character longer, which is why the first test compares only the number of
  // entries in that case.
  std::map<std::string, Seen> walkAll(std::string_view folder) {
    std::map<std::string, Seen> seen;
    const std::string prefix = std::string(folder) + "/";
    EXPECT_TRUE(walk(folder, [&](const WalkEntry& entry) {
      seen[std::string(entry.path.substr(prefix.size()))] = {entry.isDirectory, entry.isSymlink,
                                                             entry.depth};
      // proceed lets every folder be entered.
      return WalkControl::proceed;
    }));
    return seen;
  }

  test::TempDir dir_;
};

TEST_F(DirectoryWalkTest, VisitsEverythingBelowWithoutFollowingLinks) {
  const std::map<std::string, Seen> expected{
      {"a", {true, false, 1}},
      {"a/b", {true, false, 2}},
      {"a/b/file", {false, false, 3}},
      {"a/.hidden", {false, false, 2}},
      {"a/link", {false, true, 2}},
      {"top", {false, false, 1}},
      {"empty", {true, false, 1}},
      {"outside", {true, false, 1}},
      {"outside/secret", {false, false, 2}},
  };
  // Entries directly in the folder have depth 1, and each level below adds one. a/link has
  // isDirectory false even though its target is a folder: the walk describes the link itself.
  EXPECT_EQ(walkAll(dir_.path()), expected);
  EXPECT_EQ(walkAll(dir_.path() + "/").size(), expected.size());
}

TEST_F(DirectoryWalkTest, FolderComesBeforeItsContentsAndNamesMatchPaths) {
  std::vector<std::string> order;
  walk(dir_.path(), [&](const WalkEntry& entry) {
    // name is the last component of path, and parentFd is the open folder that holds it, so
    // fstatat without following links must find the entry relative to that folder.
    EXPECT_TRUE(entry.path.ends_with(std::string("/").append(entry.name)));
    struct stat status {};
    EXPECT_EQ(
        fstatat(entry.parentFd, std::string(entry.name).c_str(), &status, AT_SYMLINK_NOFOLLOW), 0);
    order.emplace_back(entry.path.substr(dir_.path().size() + 1));
    return WalkControl::proceed;
  });
  // std::find gives end for a path that was never visited, so its position is order.size().
  auto position = [&](const std::string& path) {
    return std::find(order.begin(), order.end(), path) - order.begin();
  };
  EXPECT_LT(position("a"), position("a/b"));
  EXPECT_LT(position("a/b"), position("a/b/file"));
}

TEST_F(DirectoryWalkTest, SkipsDescendantsAndStopsOnRequest) {
  std::vector<std::string> seen;
  walk(dir_.path(), [&](const WalkEntry& entry) {
    seen.emplace_back(entry.name);
    // skipDescendants on a still reports a itself but nothing below it, so b is never seen while
    // top, outside a, still is.
    return entry.name == "a" ? WalkControl::skipDescendants : WalkControl::proceed;
  });
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "b"), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "top"), 1);

  int visits = 0;
  walk(dir_.path(), [&](const WalkEntry&) {
    ++visits;
    // stop on the very first entry ends the walk after one visit.
    return WalkControl::stop;
  });
  EXPECT_EQ(visits, 1);
}

TEST_F(DirectoryWalkTest, FolderThatCannotBeOpenedFailsTheWalk) {
  dir_.makeSymlink("outside", "linkToFolder");
  // Four starting points that cannot be walked: one that does not exist, a regular file, a link to
  // a real folder (the start is not followed through a link either), and the empty path. Each must
  // fail before any visit.
  for (const std::string& folder :
       {dir_.path("missing"), dir_.path("top"), dir_.path("linkToFolder"), std::string()}) {
    int visits = 0;
    EXPECT_FALSE(walk(folder, [&](const WalkEntry&) {
      ++visits;
      return WalkControl::proceed;
    })) << folder;
    EXPECT_EQ(visits, 0);
  }
  // An empty but real folder succeeds with no visits, so false means the folder could not be
  // opened, not that nothing was found.
  EXPECT_TRUE(walk(dir_.path("empty"), [](const WalkEntry&) { return WalkControl::proceed; }));
}

} // namespace
} // namespace lmr::platform
