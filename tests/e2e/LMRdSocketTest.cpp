#include "LMRdFixture.h"
#include "support/Eventually.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace lmr::test {
namespace {

namespace fs = std::filesystem;

// Leaves a socket file at the path, as a daemon that was killed would.
void leaveStaleSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
      << std::strerror(errno);
  ::close(fd);
}

struct stat statusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

TEST_F(LMRdTest, ReplacesAStaleSocketWithOneEveryUserCanConnectTo) {
  leaveStaleSocket(daemon_.socketPath());
  ASSERT_FALSE(daemon_.connect().connected()) << "no one listens on a stale socket";

  startDaemon();

  // The mode is opened to everyone right after the daemon starts listening; give it a moment.
  eventually([&] { return (statusOf(daemon_.socketPath()).st_mode & 07777) == 0777; },
             DaemonProcess::defaultPatience, std::chrono::milliseconds(10));
  const struct stat status = statusOf(daemon_.socketPath());
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0777U);
  EXPECT_TRUE(daemon_.connect().connected());
  const struct stat folder = statusOf(DaemonProcess::supportFolder(root_.path()));
  EXPECT_EQ(folder.st_mode & 022, 0U) << "the socket folder is writable by others";
}

// Only a socket is ever removed from the socket's path: anything else there means someone
// other than the daemon put it there, and the daemon refuses to start.
TEST_F(LMRdTest, RefusesToStartWhenSomethingElseThanASocketIsAtItsPath) {
  std::ofstream(daemon_.socketPath()) << "not a socket";

  ASSERT_TRUE(daemon_.start());
  const auto exit = daemon_.waitForExit();

  ASSERT_TRUE(exit.has_value());
  EXPECT_NE(exit->status, 0);
  EXPECT_TRUE(fs::is_regular_file(daemon_.socketPath()));
  EXPECT_TRUE(
      daemon_.logged("Can't remove socket file: a regular file is at " + daemon_.socketPath()));
}

TEST_F(LMRdTest, RefusesToStartWhenASymbolicLinkIsAtItsPath) {
  const std::string target = root_.path("elsewhere.socket");
  leaveStaleSocket(target);
  fs::create_symlink(target, daemon_.socketPath());

  ASSERT_TRUE(daemon_.start());
  const auto exit = daemon_.waitForExit();

  ASSERT_TRUE(exit.has_value());
  EXPECT_NE(exit->status, 0);
  EXPECT_TRUE(fs::is_symlink(daemon_.socketPath()));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(daemon_.logged("Can't remove socket file: a symbolic link is at"));
}

// A daemon that cannot listen is of no use to anyone: it ends with a failure status, so that
// whoever started it sees it and can start it again. Here the socket's path is longer than a
// socket address holds.
TEST(LMRdListenFailureTest, ADaemonThatCannotListenEndsWithAFailureStatus) {
  const TempDir folder;
  const std::string root = folder.path(std::string(60, 'x'));
  ASSERT_GT(DaemonProcess::socketPath(root).size(), sizeof(sockaddr_un::sun_path));
  DaemonProcess daemon(lmrdExecutable(), root);
  daemon.enableLog();

  ASSERT_TRUE(daemon.start());
  const auto exit = daemon.waitForExit();

  ASSERT_TRUE(exit.has_value());
  EXPECT_NE(exit->status.value_or(0), 0);
  EXPECT_TRUE(daemon.logged("Error reported: File name too long"));
}

} // namespace
} // namespace lmr::test
