/*
 * Checks LinuxFileSystem's two trust answers against real files in a fresh temporary folder.
 * isDeletableFile depends on the item's parent folder. readProtectedFile hands back content only
 * when the file's mode and owner leave writing to root and the process's user; otherwise it gives
 * an error code. Tests that need other users run as root and fork children that drop to plain
 * uids, so each child reports one user's answer through its exit status.
 */
#include "platform/linux/LinuxFileSystem.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace lmr::platform {
namespace {

using test::TempDir;

// What the file system answers about trust: whether the process could delete an item, and
// whether a file is one that nobody but root and the process's user can have written.
class FileSystemTrustTest : public ::testing::Test {
protected:
  // Joins `relative` onto the temporary folder and makes a file URL of it, so tests can name items
  // as "folder/file".
  URL at(const std::string& relative) const { return URL::fileURL(dir.path(relative)); }

  // Runs `check` in a child process that has become the unprivileged user `uid`; its answer.
  static bool asUser(uid_t uid, const std::function<bool()>& check) {
    // The uid change happens in a child because a root process that calls setuid cannot take root
    // back, and the test process still needs it.
    const pid_t child = fork();
    if (child == 0) {
      // The group is set before the user: once setuid has dropped root, setgid would fail. The uid
      // is also used as the gid.
      const bool answer = setgid(uid) == 0 && setuid(uid) == 0 && check();
      // _exit ends the child without running exit handlers or flushing stdio buffers copied from
      // the parent.
      _exit(answer ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A failed setgid or setuid, a false check or a crash all give a status other than a clean 0,
    // so each reads as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Each test gets its own folder.
  TempDir dir;
  LinuxFileSystem fileSystem;
};

// The temporary folder is writable, so the file, the folder and the link all pass. The link counts
// as deletable although it points at "/", so the answer is about the link, not its target. A
// missing item and "/" itself both fail.
TEST_F(FileSystemTrustTest, AnItemIsDeletableWhenItsFolderIsWritable) {
  dir.writeFile("folder/file", "x");
  dir.makeSymlink("/", "folder/link");
  EXPECT_TRUE(fileSystem.isDeletableFile(at("folder/file")));
  EXPECT_TRUE(fileSystem.isDeletableFile(at("folder")));
  EXPECT_TRUE(fileSystem.isDeletableFile(at("folder/link")));
  EXPECT_FALSE(fileSystem.isDeletableFile(at("folder/missing")));
  EXPECT_FALSE(fileSystem.isDeletableFile(URL::fileURL("/", true)));
}

TEST_F(FileSystemTrustTest, TheStickyBitLeavesOtherUsersItemsUndeletable) {
  // chown to other uids and setuid both need root.
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as two other users";
  }
  constexpr uid_t owner = 4242;
  constexpr uid_t other = 4343;
  // Opens the temporary folder to search by other uids; otherwise 4242 and 4343 could not reach
  // anything inside it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  dir.writeFile("shared/mine", "x");
  dir.writeFile("open/mine", "x");
  ASSERT_EQ(chown(dir.path("shared/mine").c_str(), owner, owner), 0);
  ASSERT_EQ(chown(dir.path("open/mine").c_str(), owner, owner), 0);
  // The sticky bit on a world-writable folder: an item in it can be removed only by its owner (or
  // by root).
  ASSERT_EQ(chmod(dir.path("shared").c_str(), 01777), 0);
  // World-writable with no sticky bit: any user may remove anything in it.
  ASSERT_EQ(chmod(dir.path("open").c_str(), 0777), 0);
  // Makes the check that each child runs. `relative` is always a string literal, so the pointer
  // stays valid inside the child.
  const auto deletable = [this](const char* relative) {
    return [this, relative] { return fileSystem.isDeletableFile(at(relative)); };
  };
  EXPECT_TRUE(asUser(owner, deletable("shared/mine")));
  EXPECT_FALSE(asUser(other, deletable("shared/mine")));
  EXPECT_TRUE(asUser(other, deletable("open/mine")));
  // Root may delete anything in a writable folder.
  EXPECT_TRUE(fileSystem.isDeletableFile(at("shared/mine")));
  // Without write permission on the folder nothing in it can go.
  ASSERT_EQ(chmod(dir.path("open").c_str(), 0755), 0);
  // The folder now belongs to root and is 0755, so owner 4242 cannot write it and cannot delete
  // even his own file.
  EXPECT_FALSE(asUser(owner, deletable("open/mine")));
}

TEST_F(FileSystemTrustTest, AProtectedFileIsReadOnlyWhenNobodyElseCanHaveWrittenIt) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    bool readable;
  };
  const uid_t self = geteuid();
  for (const Case& each :
       {Case{"plain", 0644, self, 0, true}, Case{"root's group writes", 0664, self, 0, true},
        Case{"others write", 0646, self, 0, false},
        Case{"another group writes", 0664, self, 4242, false},
        Case{"another owner", 0644, 4242, 0, false}}) {
    SCOPED_TRACE(each.name);
    // Without root only the cases owned by self with group 0 are run.
    if (self != 0 && (each.uid != self || each.gid != 0)) {
      continue; // only root can give a file away
    }
    dir.writeFile("list.plist", "content");
    ASSERT_EQ(chmod(dir.path("list.plist").c_str(), each.mode), 0);
    ASSERT_EQ(chown(dir.path("list.plist").c_str(), each.uid, each.gid), 0);
    // 1000 is the byte limit. "content" is 7 bytes, so it fits here but not under the limit of 3
    // used further down.
    const auto read = fileSystem.readProtectedFile(at("list.plist"), 1000);
    EXPECT_EQ(read.has_value(), each.readable);
    if (read) {
      EXPECT_EQ(*read, "content");
    } else {
      // Every case that is not readable expects this same error, whatever made the file writable
      // by others.
      EXPECT_EQ(read.error(), make_error_code(FileSystemErrc::notProtected));
    }
  }
  dir.writeFile("target.plist", "content");
  // The link points at a file that would pass on its own, so the refusal comes from the link
  // itself.
  dir.makeSymlink(dir.path("target.plist"), "link.plist");
  dir.makeDirectories("folder.plist");
  // A pipe and a folder are not regular files; both are refused as not protected.
  ASSERT_EQ(mkfifo(dir.path("pipe.plist").c_str(), 0600), 0);
  EXPECT_EQ(fileSystem.readProtectedFile(at("link.plist"), 1000).error(),
            std::make_error_code(std::errc::too_many_symbolic_link_levels));
  EXPECT_EQ(fileSystem.readProtectedFile(at("folder.plist"), 1000).error(),
            make_error_code(FileSystemErrc::notProtected));
  EXPECT_EQ(fileSystem.readProtectedFile(at("pipe.plist"), 1000).error(),
            make_error_code(FileSystemErrc::notProtected));
  // 7 bytes against a limit of 3 gives file_too_large.
  EXPECT_EQ(fileSystem.readProtectedFile(at("target.plist"), 3).error(),
            std::make_error_code(std::errc::file_too_large));
  EXPECT_EQ(fileSystem.readProtectedFile(at("missing.plist"), 1000).error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

} // namespace
} // namespace lmr::platform
