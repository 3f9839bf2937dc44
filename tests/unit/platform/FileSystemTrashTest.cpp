#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/SafePath.h"

#include "support/ScopedRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace {
// Runs once, right after the next rename of this program that succeeds: where a test acts
// between a move the file system made and its check of what the move took.
std::function<void()> afterNextRenameOfTrashTest;
} // namespace

// Every renameat2 of this test program (the file system's moves into the Trash among them)
// comes here, and does what the C library's does.
extern "C" int renameat2(int oldFolder, const char* oldName, int newFolder, const char* newName,
                         unsigned int flags) noexcept {
  const long renamed = syscall(SYS_renameat2, oldFolder, oldName, newFolder, newName, flags);
  if (renamed == 0 && afterNextRenameOfTrashTest) {
    std::exchange(afterNextRenameOfTrashTest, {})();
  }
  return static_cast<int>(renamed);
}

namespace lmr::platform {
namespace {

using test::ScopedRoot;
using test::TempDir;

// Items live in "items/", the file-system root is "root/", both inside one temporary folder.
class FileSystemTrashTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir.makeDirectories("items");
    dir.makeDirectories("root/var/root");
    dir.makeDirectories("root/Users");
  }

  URL item(const std::string& name, bool isDirectory = false) const {
    return URL::fileURL(dir.path("items/" + name), isDirectory);
  }
  // The Trash of the user running the test (root in CI).
  std::string ownTrash() const {
    if (geteuid() == 0) {
      return dir.path("root/var/root/.Trash");
    }
    const passwd* entry = getpwuid(geteuid());
    return dir.path(std::string("root/Users/") + (entry ? entry->pw_name : "") + "/.Trash");
  }
  static bool present(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
  }

  TempDir dir;
  ScopedRoot root{dir.path("root")};
  LinuxFileSystem fileSystem;
};

TEST_F(FileSystemTrashTest, MovesIntoTheOwnersTrashNumberingTakenNames) {
  if (geteuid() != 0) {
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    dir.makeDirectories(std::string("root/Users/") + entry->pw_name);
  }
  struct Case {
    const char* name;
    bool isDirectory;
    const char* nameInTrash;
  };
  const Case cases[] = {
      {"report.pdf", false, "report.pdf"},
      {"report.pdf", false, "report 2.pdf"},
      {"report.pdf", false, "report 3.pdf"},
      {"Stuff", true, "Stuff"},
      {"Stuff", true, "Stuff 2"},
      {".hidden", false, ".hidden"},
      {".hidden", false, ".hidden 2"},
      {"Tool.app", true, "Tool.app"},
      {"Tool.app", true, "Tool 2.app"},
  };
  for (const Case& c : cases) {
    if (c.isDirectory) {
      dir.writeFile(std::string("items/") + c.name + "/inside", "x");
    } else {
      dir.writeFile(std::string("items/") + c.name, "x");
    }
    const auto moved = fileSystem.moveToTrash(item(c.name, c.isDirectory));
    ASSERT_TRUE(moved) << c.name << ": " << moved.error().message();
    const std::string expected = ownTrash() + "/" + c.nameInTrash;
    EXPECT_EQ(moved->path(), expected);
    EXPECT_EQ(moved->hasDirectoryPath(), c.isDirectory);
    EXPECT_TRUE(present(expected)) << expected;
    EXPECT_FALSE(present(dir.path(std::string("items/") + c.name)));
  }
  struct stat trash {};
  ASSERT_EQ(stat(ownTrash().c_str(), &trash), 0);
  EXPECT_EQ(trash.st_mode & 07777, 0700u);
}

TEST_F(FileSystemTrashTest, GoesToTheTrashOfAnotherOwnerCreatedForThem) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the item another owner";
  }
  const passwd* daemon = getpwnam("daemon");
  ASSERT_NE(daemon, nullptr);
  const uid_t uid = daemon->pw_uid;
  const gid_t gid = daemon->pw_gid;
  dir.makeDirectories("root/Users/daemon");
  dir.writeFile("items/theirs.txt", "x");
  ASSERT_EQ(chown(dir.path("items/theirs.txt").c_str(), uid, gid), 0);

  const auto moved = fileSystem.moveToTrash(item("theirs.txt"));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path(), dir.path("root/Users/daemon/.Trash/theirs.txt"));
  struct stat trash {};
  ASSERT_EQ(stat(dir.path("root/Users/daemon/.Trash").c_str(), &trash), 0);
  EXPECT_EQ(trash.st_uid, uid);
  EXPECT_EQ(trash.st_gid, gid);
}

TEST_F(FileSystemTrashTest, AnOwnerWithoutAccountHasNoTrash) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the item another owner";
  }
  // Far above any account a test machine has.
  constexpr uid_t kNoAccount = 3999999;
  ASSERT_EQ(getpwuid(kNoAccount), nullptr);
  dir.writeFile("items/orphan", "x");
  ASSERT_EQ(chown(dir.path("items/orphan").c_str(), kNoAccount, kNoAccount), 0);

  const auto moved = fileSystem.moveToTrash(item("orphan"));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), FileSystemErrc::ownerUnknown);
  EXPECT_TRUE(present(dir.path("items/orphan")));
}

TEST_F(FileSystemTrashTest, MovesALinkAsTheLink) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the Trash of a non-root user needs its home under the root";
  }
  dir.writeFile("items/target", "x");
  dir.makeSymlink(dir.path("items/target"), "items/link");
  const auto moved = fileSystem.moveToTrash(item("link"));
  ASSERT_TRUE(moved) << moved.error().message();
  struct stat status {};
  ASSERT_EQ(lstat(moved->path().c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_TRUE(present(dir.path("items/target")));
}

// An owner with no Trash yet, or not even a home under the root (root's "/var/root" on a Linux
// host, an account made there): both are made for the owner, private, as on first use.
TEST_F(FileSystemTrashTest, AMissingHomeAndTrashAreMadeForTheirOwner) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the item another owner";
  }
  const passwd* daemon = getpwnam("daemon");
  ASSERT_NE(daemon, nullptr);
  ASSERT_EQ(rmdir(dir.path("root/var/root").c_str()), 0);
  dir.writeFile("items/mine", "x");
  dir.writeFile("items/theirs", "x");
  ASSERT_EQ(chown(dir.path("items/theirs").c_str(), daemon->pw_uid, daemon->pw_gid), 0);
  const mode_t previous = umask(0);

  const auto mine = fileSystem.moveToTrash(item("mine"));
  const auto theirs = fileSystem.moveToTrash(item("theirs"));
  umask(previous);

  ASSERT_TRUE(mine) << mine.error().message();
  ASSERT_TRUE(theirs) << theirs.error().message();
  EXPECT_TRUE(present(dir.path("root/var/root/.Trash/mine")));
  EXPECT_TRUE(present(dir.path("root/Users/daemon/.Trash/theirs")));
  const struct {
    const char* path;
    uid_t uid;
  } made[] = {{"root/var/root", 0},
              {"root/var/root/.Trash", 0},
              {"root/Users/daemon", daemon->pw_uid},
              {"root/Users/daemon/.Trash", daemon->pw_uid}};
  for (const auto& folder : made) {
    struct stat status {};
    ASSERT_EQ(lstat(dir.path(folder.path).c_str(), &status), 0) << folder.path;
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << folder.path;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << folder.path;
    EXPECT_EQ(status.st_uid, folder.uid) << folder.path;
  }
}

// A Trash that is a link is never followed, and nothing is made where it points; nor is a home
// made when the folder that holds the homes is missing.
TEST_F(FileSystemTrashTest, ALinkedTrashOrAMissingHomesFolderLeavesTheItemWhereItIs) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the Trash of a non-root user needs its home under the root";
  }
  dir.makeDirectories("elsewhere");
  dir.makeSymlink(dir.path("elsewhere"), "root/var/root/.Trash");
  dir.writeFile("items/file", "x");
  const auto linked = fileSystem.moveToTrash(item("file"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), std::errc::not_a_directory);
  EXPECT_FALSE(present(dir.path("elsewhere/file")));

  ASSERT_EQ(unlink(dir.path("root/var/root/.Trash").c_str()), 0);
  ASSERT_EQ(rmdir(dir.path("root/var/root").c_str()), 0);
  ASSERT_EQ(rmdir(dir.path("root/var").c_str()), 0);
  const auto homeless = fileSystem.moveToTrash(item("file"));
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(present(dir.path("root/var")));
  EXPECT_TRUE(present(dir.path("items/file")));
}

// The name examined may lead elsewhere by the time of the rename (another user swapping a folder
// of theirs in): what arrived in the Trash is checked, and anything but the item examined goes
// back where it came from. The content check runs between the examination and the rename.
TEST_F(FileSystemTrashTest, AMoveThatTookAnotherItemThanTheOneExaminedIsUndone) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the Trash of a non-root user needs its home under the root";
  }
  dir.writeFile("items/file", "x");
  const FoundContentCheck swapFolderIn{
      1, {}, [this](const std::string&) {
        EXPECT_EQ(rename(dir.path("items/file").c_str(), dir.path("items/aside").c_str()), 0);
        EXPECT_EQ(mkdir(dir.path("items/file").c_str(), 0777), 0);
        return std::error_code();
      }};

  const auto moved = fileSystem.removeFound(item("file"), ItemKind::regularFile,
                                            FoundRemoval::moveToTrash, std::nullopt, swapFolderIn);

  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), FileSystemErrc::notWhatWasFound);
  struct stat status {};
  ASSERT_EQ(lstat(dir.path("items/file").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_TRUE(present(dir.path("items/aside")));
  EXPECT_FALSE(present(ownTrash() + "/file"));
}

// A trusted removal moves another user's file out of a folder of root's into that user's Trash,
// which that user may change at any moment, the instant the file arrives included. What the
// check then finds there (the user's link, here) never goes back into root's folder: it stays in
// the Trash and the removal fails. Without a change the move gives the file's place in the
// owner's Trash and its size.
TEST_F(FileSystemTrashTest, WhatTheOwnerOfTheTrashPutsInTheItemsPlaceNeverLeavesTheTrash) {
  const passwd* daemon = getpwnam("daemon");
  if (geteuid() != 0 || daemon == nullptr) {
    GTEST_SKIP() << "needs root and the account daemon";
  }
  const std::string trash = dir.path("root/Users/daemon/.Trash");
  for (const bool ownerSwaps : {false, true}) {
    SCOPED_TRACE(ownerSwaps ? "the owner swaps what arrived" : "no swap");
    dir.makeDirectories("root/Users/daemon");
    dir.writeFile("items/file", "xyz");
    ASSERT_EQ(chown(dir.path("items/file").c_str(), daemon->pw_uid, daemon->pw_gid), 0);
    if (ownerSwaps) {
      afterNextRenameOfTrashTest = [&] {
        EXPECT_EQ(rename((trash + "/file").c_str(), (trash + "/kept").c_str()), 0);
        EXPECT_EQ(symlink("/nowhere", (trash + "/file").c_str()), 0);
        EXPECT_EQ(lchown((trash + "/file").c_str(), daemon->pw_uid, daemon->pw_gid), 0);
      };
    }

    const auto moved =
        fileSystem.removeFound(item("file"), ItemKind::regularFile, FoundRemoval::moveToTrash);

    afterNextRenameOfTrashTest = {};
    EXPECT_FALSE(present(dir.path("items/file")));
    struct stat arrived {};
    ASSERT_EQ(lstat((trash + "/file").c_str(), &arrived), 0);
    EXPECT_EQ(arrived.st_uid, daemon->pw_uid);
    if (ownerSwaps) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error(), FileSystemErrc::notWhatWasFound);
      EXPECT_TRUE(S_ISLNK(arrived.st_mode));
      EXPECT_TRUE(present(trash + "/kept"));
    } else {
      ASSERT_TRUE(moved) << moved.error().message();
      EXPECT_EQ(moved->bytes, 3u);
      ASSERT_TRUE(moved->trashURL);
      EXPECT_EQ(moved->trashURL->path(), trash + "/file");
      EXPECT_TRUE(S_ISREG(arrived.st_mode));
    }
    LinuxFileSystem().removeItem(URL::fileURL(dir.path("root/Users/daemon")));
  }
}

// An unprivileged user's removal moves what it may unlink into its own Trash, made for it, even
// a file another user owns: never into that user's Trash, nor a home made to hold it. A Trash
// that user may not add to takes nothing.
TEST_F(FileSystemTrashTest, AnUnprivilegedUsersMoveGoesIntoItsOwnTrashOnly) {
  constexpr uid_t kReader = 65534;
  const passwd* entry = getpwuid(kReader);
  const passwd* daemon = getpwnam("daemon");
  if (geteuid() != 0 || entry == nullptr || daemon == nullptr) {
    GTEST_SKIP() << "needs root, an account of uid 65534 and the account daemon";
  }
  const std::string home = std::string("root/Users/") + entry->pw_name;
  struct Case {
    const char* name;
    bool trashOfRoot; // a private Trash of root's already in the home
    bool moved;
  };
  for (const Case c : {Case{"fresh Trash", false, true}, Case{"root's Trash", true, false}}) {
    SCOPED_TRACE(c.name);
    dir.makeDirectories(home + "/Documents");
    dir.writeFile(home + "/Documents/theirs.txt", "x");
    for (const std::string& folder : {home, home + "/Documents"}) {
      ASSERT_EQ(chown(dir.path(folder).c_str(), kReader, entry->pw_gid), 0);
    }
    ASSERT_EQ(
        chown(dir.path(home + "/Documents/theirs.txt").c_str(), daemon->pw_uid, daemon->pw_gid), 0);
    ASSERT_EQ(chmod(dir.path(home + "/Documents/theirs.txt").c_str(), 0666), 0);
    if (c.trashOfRoot) {
      ASSERT_EQ(mkdir(dir.path(home + "/.Trash").c_str(), 0700), 0);
    }
    struct stat homeStatus {};
    ASSERT_EQ(stat(dir.path(home).c_str(), &homeStatus), 0);
    const FileReader reader{kReader, entry->pw_gid, identityOf(homeStatus)};

    const auto moved =
        fileSystem.removeFound(URL::fileURL(dir.path(home + "/Documents/theirs.txt")),
                               ItemKind::regularFile, FoundRemoval::moveToTrash, reader);

    EXPECT_FALSE(present(dir.path("root/Users/daemon")));
    EXPECT_EQ(present(dir.path(home + "/Documents/theirs.txt")), !c.moved);
    if (!c.moved) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error(), FileSystemErrc::beyondReach);
    } else {
      ASSERT_TRUE(moved) << moved.error().message();
      EXPECT_EQ(moved->trashURL->path(), dir.path(home + "/.Trash/theirs.txt"));
      struct stat trash {};
      ASSERT_EQ(lstat(dir.path(home + "/.Trash").c_str(), &trash), 0);
      EXPECT_EQ(trash.st_uid, kReader);
      EXPECT_EQ(trash.st_mode & 07777, 0700u);
    }
    LinuxFileSystem().removeItem(URL::fileURL(dir.path(home)));
  }
}

TEST_F(FileSystemTrashTest, AMissingItemIsAnError) {
  const auto moved = fileSystem.moveToTrash(item("missing"));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), std::errc::no_such_file_or_directory);
}

// Another file system: the root lies in /dev/shm, the item in /tmp.
TEST(FileSystemTrash, AMoveAcrossFileSystemsFailsAndCopiesNothing) {
  TempDir items;
  struct stat shm {};
  struct stat tmp {};
  if (geteuid() != 0 || stat("/dev/shm", &shm) != 0 || stat(items.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "needs root and /dev/shm on another file system than /tmp";
  }
  char pattern[] = "/dev/shm/lmr-trash-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  struct RemoveRoot {
    std::string path;
    ~RemoveRoot() { LinuxFileSystem().removeItem(URL::fileURL(path)); }
  } removeRoot{root};
  ASSERT_EQ(mkdir((root + "/var").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/var/root").c_str(), 0755), 0);
  items.writeFile("file", "x");
  {
    ScopedRoot scopedRoot(root);
    const auto moved = LinuxFileSystem().moveToTrash(URL::fileURL(items.path("file")));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), std::errc::cross_device_link);
  }
  struct stat status {};
  EXPECT_EQ(lstat(items.path("file").c_str(), &status), 0);
  EXPECT_NE(lstat((root + "/var/root/.Trash/file").c_str(), &status), 0);
}

} // namespace
} // namespace lmr::platform
