#include "LMRdFixture.h"
#include "support/FileContents.h"
#include "support/TempDir.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace lmr::test {
namespace {

constexpr uid_t nobodyID = 65534;
constexpr const char* agentLinkPath = "/var/run/com.northwick.lmr.UserAgentClient";

// What the unprivileged child met, by its exit status.
const char* childOutcome(int status) {
  switch (WIFEXITED(status) ? WEXITSTATUS(status) : -1) {
  case 0:
    return "served";
  case 2:
    return "could not drop to uid 65534";
  case 3:
    return "could not connect to the daemon's socket";
  case 4:
    return "no reply to getPreferences";
  case 5:
    return "could not connect to the agent link";
  default:
    return "ended abnormally";
  }
}

// Connects a new socket to `address`, trying again while the socket is not there yet; the
// descriptor, or -1 on any other failure (EACCES: a folder on the way is closed to the user).
int connectWhenListening(const sockaddr_un& address) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    const int error = errno;
    ::close(fd);
    if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN) {
      return -1;
    }
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return -1;
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  return address;
}

// As uid 65534 in a child: asks the daemon at `root` for its preferences and connects to its
// agent link, as a logged-in user's helper and agent do. Fails the test with what went wrong.
void reachAsAnUnprivilegedUser(const std::string& root) {
  const sockaddr_un daemon = addressOf(DaemonProcess::socketPath(root));
  const sockaddr_un agentLink = addressOf(root + agentLinkPath);
  const std::string ask = request("getPreferences").dump() + "\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyID) != 0 || ::setuid(nobodyID) != 0) {
      ::_exit(2);
    }
    const int fd = connectWhenListening(daemon);
    if (fd < 0) {
      ::_exit(3);
    }
    if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) {
      ::_exit(4);
    }
    static char buffer[1 << 16];
    std::size_t size = 0;
    constexpr std::string_view reply = "\"preferences\"";
    while (::memmem(buffer, size, reply.data(), reply.size()) == nullptr) {
      pollfd wanted{fd, POLLIN, 0};
      const ssize_t received =
          ::poll(&wanted, 1, 30000) <= 0 ? -1 : ::recv(fd, buffer + size, sizeof buffer - size, 0);
      if (received <= 0) {
        ::_exit(4);
      }
      size += static_cast<std::size_t>(received);
    }
    if (connectWhenListening(agentLink) < 0) {
      ::_exit(5);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << childOutcome(status);
}

// Sets the process's umask for its lifetime: the daemon started meanwhile inherits it.
class ScopedUmask {
public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
  mode_t previous_;
};

// The daemon on an empty root (as on Linux, where none of the macOS folders exist), started
// under systemd's strict umask, must still make the folders of its sockets reachable by every
// user, so their helpers and agents can connect.
class LMRdFolderModesTest : public ::testing::Test {
protected:
  LMRdFolderModesTest() {
    // The temporary root is made for its owner only; the user must be able to reach into it.
    EXPECT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }

  void startUnder(DaemonProcess& daemon, mode_t mask,
                  const std::vector<std::string>& arguments = {}) {
    {
      const ScopedUmask strict(mask);
      ASSERT_TRUE(daemon.start(arguments));
    }
    ASSERT_TRUE(daemon.waitForSocket()) << "LMRd did not listen";
  }

  void expectReachableAndStop(DaemonProcess& daemon) {
    for (const char* folder : {"Library", "Library/Application Support",
                               "Library/Application Support/com.northwick.lmr", "var", "var/run"}) {
      // The agent link's folders are made once the socket listens, not before.
      struct stat status {};
      ASSERT_TRUE(eventually([&] { return ::stat(root_.path(folder).c_str(), &status) == 0; }))
          << folder;
      EXPECT_EQ(status.st_mode & 07777, 0755u) << folder;
    }
    reachAsAnUnprivilegedUser(root_.path());
    ProtocolClient client = daemon.connect();
    ASSERT_TRUE(client.send(request("shutdown")));
    const auto exit = daemon.waitForExit();
    ASSERT_TRUE(exit.has_value()) << "LMRd did not end after shutdown";
    EXPECT_EQ(exit->status, 0);
  }

  ScopedEnvironment noConsoleUser_{"LMR_CONSOLE_USER", ""};
  TempDir root_;
};

TEST_F(LMRdFolderModesTest, AUserReachesADaemonStartedUnderAStrictUmask) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "dropping to another uid needs root";
  }
  DaemonProcess daemon(lmrdExecutable(), root_.path());
  startUnder(daemon, 077);
  expectReachableAndStop(daemon);
}

std::string unitSetting(const std::string& unit, const std::string& key) {
  std::istringstream lines(unit);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key + "=")) {
      return line.substr(key.size() + 1);
    }
  }
  return {};
}

// The layout a package installs: the unit's command line, under the unit's umask.
TEST_F(LMRdFolderModesTest, AUserReachesTheInstalledDaemonStartedAsItsUnitSays) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "dropping to another uid needs root";
  }
  const TempDir destination;
  const std::string install = "DESTDIR='" + destination.path() +
                              "' '" LMR_CMAKE_COMMAND "' --install '" LMR_BINARY_DIR
                              "' > /dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  std::string unit;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(destination.path())) {
    if (entry.path().filename() == "LMRd.service") {
      unit = contentsOf(entry.path().string());
    }
  }
  const std::string command = unitSetting(unit, "ExecStart");
  const std::string mask = unitSetting(unit, "UMask");
  ASSERT_FALSE(command.empty()) << "no installed LMRd.service with an ExecStart";
  ASSERT_FALSE(mask.empty()) << "the unit sets no UMask";

  std::istringstream words(command);
  std::string program;
  words >> program;
  std::vector<std::string> arguments;
  for (std::string word; words >> word;) {
    arguments.push_back(word);
  }
  // The Photos repair's program, which the daemon starts from its own folder.
  const std::filesystem::path repairProgram =
      std::filesystem::path(destination.path() + program).parent_path() / "LMRPhotosRepair";
  EXPECT_EQ(::access(repairProgram.c_str(), X_OK), 0) << repairProgram;
  DaemonProcess daemon(destination.path() + program, root_.path());
  startUnder(daemon, static_cast<mode_t>(std::stoul(mask, nullptr, 8)), arguments);
  expectReachableAndStop(daemon);
}

} // namespace
} // namespace lmr::test
