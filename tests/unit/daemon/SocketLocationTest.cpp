/*
 * Tests how SocketLocation treats the daemon's socket path: it clears a leftover socket, refuses
 * anything else found there, checks the enclosing folder's owner and write bits, and opens the
 * socket's own mode. Each test gets a fresh temporary folder containing a "support" subfolder,
 * with the location inside that subfolder. Helpers bind a real Unix socket to make a socket file,
 * and read a path's mode without following links. A refusal comes back without a value and carries
 * a message. Tests check both that the call refused and that the item at the path survived.
 */
#include "daemon/SocketLocation.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace lmr {
namespace {

namespace fs = std::filesystem;

// Binding is what creates the socket file; closing the descriptor leaves that file behind as a
// stale socket. The path is copied with no terminator, so it must be shorter than sun_path,
// letting the zeroed remainder of the address end the name.
void bindSocketAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

// lstat reports a link as a link rather than as its target. On failure the expectation fails and
// the zero-initialised status yields mode 0.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

class SocketLocationTest : public ::testing::Test {
protected:
  // Every test starts with an existing, freshly made "support" folder whose mode it may change.
  SocketLocationTest() { folder.makeDirectories("support"); }

  test::TempDir folder;
  // Members initialise in declaration order, so folder is already built when its path is used
  // here.
  SocketLocation location{folder.path("support/daemon.socket")};
};

TEST_F(SocketLocationTest, RemovesAStaleSocket) {
  bindSocketAt(location.path());

  EXPECT_TRUE(location.removeStaleSocket().has_value());
  // symlink_status shows nothing at all is left, not even a dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(location.path())));
}

TEST_F(SocketLocationTest, NothingAtThePathOrNoFolderYetIsFine) {
  EXPECT_TRUE(location.removeStaleSocket().has_value());
  // A missing parent folder counts as success too, the same as an empty path.
  EXPECT_TRUE(SocketLocation(folder.path("missing/daemon.socket")).removeStaleSocket());
}

// Only a socket may be replaced: anything else at the path stays, and the daemon is told why.
TEST_F(SocketLocationTest, LeavesAnythingButASocketInPlace) {
  // Each case has a label for failure output, a builder for its item at the socket path, and the
  // wording the refusal must use for that kind of item.
  struct Case {
    const char* label;
    void (*make)(const test::TempDir&, const std::string&);
    const char* kind;
  };
  const Case cases[] = {
      {"regular file",
       [](const test::TempDir& dir, const std::string&) {
         dir.writeFile("support/daemon.socket", "data");
       },
       "a regular file"},
      {"folder",
       [](const test::TempDir& dir, const std::string&) {
         dir.makeDirectories("support/daemon.socket");
       },
       "a folder"},
      {"link to a socket",
       [](const test::TempDir& dir, const std::string&) {
         // The link leads to a real socket, so the refusal must come from the link itself rather
         // than from what it points to.
         bindSocketAt(dir.path("elsewhere.socket"));
         dir.makeSymlink(dir.path("elsewhere.socket"), "support/daemon.socket");
       },
       "a symbolic link"},
  };
  for (const Case& each : cases) {
    // Clears the previous case's file, folder or link so each case starts from an empty path.
    fs::remove_all(location.path());
    each.make(folder, location.path());

    const auto refusal = location.removeStaleSocket();

    ASSERT_FALSE(refusal.has_value()) << each.label;
    // For the folder case the expected message reads "a folder is at <tmp>/support/daemon.socket;
    // only a socket is replaced".
    EXPECT_EQ(refusal.error(),
              std::string(each.kind) + " is at " + location.path() + "; only a socket is replaced");
    EXPECT_TRUE(fs::exists(fs::symlink_status(location.path()))) << each.label;
  }
}

TEST_F(SocketLocationTest, CreatesAMissingFolderNotWritableByOthers) {
  const SocketLocation deeper(folder.path("a/b/support/daemon.socket"));

  ASSERT_TRUE(deeper.prepareFolder().has_value());

  const mode_t mode = modeOf(folder.path("a/b/support"));
  EXPECT_TRUE(S_ISDIR(mode));
  // Mask 022 covers the group and other write bits; both must be clear on the created folder.
  EXPECT_EQ(mode & 022, 0U);
}

TEST_F(SocketLocationTest, RefusesAFolderOthersCanWriteIn) {
  bindSocketAt(location.path());
  // 0777 lets others write, 0775 lets the group write, and 01777 adds the sticky bit; each one is
  // refused by both calls.
  for (const mode_t mode : {0777, 0775, 01777}) {
    ASSERT_EQ(::chmod(folder.path("support").c_str(), mode), 0);

    EXPECT_FALSE(location.removeStaleSocket().has_value()) << std::oct << mode;
    EXPECT_FALSE(location.prepareFolder().has_value()) << std::oct << mode;
  }
  // None of the six refusals may have deleted the socket on its way out.
  EXPECT_TRUE(fs::exists(location.path())) << "the socket went although the folder is unsafe";
}

TEST_F(SocketLocationTest, RefusesAFolderThatIsALink) {
  folder.makeDirectories("real");
  folder.makeSymlink(folder.path("real"), "linked");
  const SocketLocation throughLink(folder.path("linked/daemon.socket"));
  // The socket is reachable only through the linked folder. The real one must survive because the
  // link in the parent path is refused.
  bindSocketAt(folder.path("real/daemon.socket"));

  EXPECT_FALSE(throughLink.removeStaleSocket().has_value());
  EXPECT_FALSE(throughLink.prepareFolder().has_value());
  EXPECT_TRUE(fs::exists(folder.path("real/daemon.socket")));
}

TEST_F(SocketLocationTest, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a folder to another user needs root";
  }
  ASSERT_EQ(::chown(folder.path("support").c_str(), 65534, 65534), 0);

  const auto refusal = location.prepareFolder();

  ASSERT_FALSE(refusal.has_value());
  // Only the fragment naming the owning uid is checked, so the rest of the message's wording may
  // change.
  EXPECT_NE(refusal.error().find("belongs to uid 65534"), std::string::npos) << refusal.error();
}

TEST_F(SocketLocationTest, OpensTheSocketToEveryone) {
  bindSocketAt(location.path());

  ASSERT_TRUE(location.openToEveryone().has_value());

  // Mask 07777 keeps the setuid, setgid and sticky bits. The mode must be exactly rwx for
  // everyone, with no special bits.
  EXPECT_EQ(modeOf(location.path()) & 07777, 0777U);
}

} // namespace
} // namespace lmr
