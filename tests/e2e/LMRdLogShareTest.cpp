#include "LMRdCleaningFixture.h"

#include "support/JsonObjectEnds.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace lmr::test {
namespace {

using nlohmann::json;

constexpr uid_t strangerID = 65534;
// What the daemon lets one uid write into one log file: 1/64 of the 50 MiB at which it rotates.
constexpr std::size_t strangersShare = 52'428'800 / 64;

// As uid 65534 in a child: sends `requests` on one connection and reads, without keeping it,
// until `objects` whole JSON objects have come (or 60 s passed without a byte). Whether they
// all came. No allocation after the fork.
bool servedAsStranger(const std::string& socketPath, const std::string& requests,
                      std::size_t objects) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(strangerID) != 0 || ::setuid(strangerID) != 0) {
      ::_exit(2);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(requests.size())) {
      ::_exit(3);
    }
    static char buffer[1 << 16];
    JsonObjectEnds ends;
    std::size_t completed = 0;
    while (completed < objects) {
      pollfd wanted{fd, POLLIN, 0};
      if (::poll(&wanted, 1, 60'000) <= 0) {
        ::_exit(4);
      }
      const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
      if (received <= 0) {
        ::_exit(5);
      }
      for (ssize_t i = 0; i < received; ++i) {
        completed += ends.closesObject(buffer[i]) ? 1 : 0;
      }
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class LMRdLogShareTest : public LMRdCleaningTest {
protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "dropping to another uid needs root";
    }
    const passwd* entry = ::getpwuid(strangerID);
    if (entry == nullptr) {
      GTEST_SKIP() << "no account has uid " << strangerID;
    }
    stranger_ = entry->pw_name;
    root_.addUser(stranger_);
    // The temporary root is made for its owner only; the stranger must reach the socket.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }

  // The lines of the log file holding `text`, and their bytes.
  std::pair<std::size_t, std::size_t> linesHolding(const std::string& text) const {
    std::ifstream log(daemon_.logPath());
    std::pair<std::size_t, std::size_t> found{0, 0};
    for (std::string line; std::getline(log, line);) {
      if (line.find(text) != std::string::npos) {
        ++found.first;
        found.second += line.size() + 1;
      }
    }
    return found;
  }

  std::string stranger_;
};

// The big-files scans of a stranger log a line for every file they walk, on the walk's threads:
// however many it asks for, what they write is charged to its uid and stays within its share of
// the log file. Root's scan afterwards logs each of its lines.
TEST_F(LMRdLogShareTest, AStrangersScansWriteNoMoreThanItsShareOfTheLog) {
  constexpr std::size_t strangersFiles = 4000;
  for (std::size_t file = 0; file < strangersFiles; ++file) {
    root_.writeFile("Users/" + stranger_ + "/Walked/f" + std::to_string(file));
  }
  constexpr std::size_t rootsFiles = 300;
  for (std::size_t file = 0; file < rootsFiles; ++file) {
    root_.writeFile("Users/alice/Walked/f" + std::to_string(file));
  }
  startDaemon();
  constexpr std::size_t scans = 3;
  std::string requests;
  for (std::size_t scan = 0; scan < scans; ++scan) {
    requests += request("scan", {{"moduleName", "BigFiles"},
                                 {"userName", stranger_},
                                 {"path", home(stranger_) + "/Walked"}})
                    .dump() +
                "\n";
  }
  ASSERT_TRUE(servedAsStranger(daemon_.socketPath(), requests, scans));
  {
    ProtocolClient client = connect();
    scan(client, {{"moduleName", "BigFiles"}, {"userName", "alice"}, {"path", home() + "/Walked"}});
  }
  shutdownDaemon();

  const auto [strangersLines, strangersBytes] =
      linesHolding("enumerate file: file://" + home(stranger_) + "/Walked/");
  EXPECT_GT(strangersLines, 0u);
  EXPECT_LE(strangersBytes, strangersShare + 4096) << strangersLines << " lines";
  EXPECT_EQ(linesHolding("enumerate file: file://" + home() + "/Walked/").first, rootsFiles);
}

} // namespace
} // namespace lmr::test
