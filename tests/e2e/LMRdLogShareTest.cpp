#include "LMRdCleaningFixture.h"

#include "support/ClientOfUid.h"
#include "support/JsonObjectEnds.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace lmr::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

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
// the log file. Root's scan afterwards logs each of its lines. The count of the stranger's lines
// left out is said a minute after the first of them, though the stranger says nothing more.
TEST_F(LMRdLogShareTest, AStrangersScansWriteNoMoreThanItsShareAndTheRestIsCountedAMinuteLater) {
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
  // A minute on the daemon's real clock, and room for a loaded machine.
  EXPECT_TRUE(daemon_.waitForLogLine(
      "uid " + std::to_string(strangerID) + " sent more than the log takes: ", 2min));
  shutdownDaemon();

  const auto [strangersLines, strangersBytes] =
      linesHolding("enumerate file: file://" + home(stranger_) + "/Walked/");
  EXPECT_GT(strangersLines, 0u);
  EXPECT_LE(strangersBytes, strangersShare + 4096) << strangersLines << " lines";
  EXPECT_EQ(linesHolding("enumerate file: file://" + home() + "/Walked/").first, rootsFiles);
}

// The user at the console writes every line of its work, however much it logged before: its
// big-files scan logs far more than a stranger's share of the file and than any uid's rate lets
// through, and its purge of a copy afterwards says each of its steps, as do the daemon's lines
// about the background scan that the console user's work postpones.
TEST_F(LMRdLogShareTest, TheConsoleUsersLinesAreAllWrittenAfterItsScansSpentAStrangersShare) {
  constexpr uid_t consoleID = 1;
  const passwd* entry = ::getpwuid(consoleID);
  if (entry == nullptr) {
    GTEST_SKIP() << "no account has uid " << consoleID;
  }
  const std::string console = entry->pw_name;
  root_.addUser(console);
  constexpr std::size_t files = 4000;
  for (std::size_t file = 0; file < files; ++file) {
    root_.writeFile("Users/" + console + "/Walked/f" + std::to_string(file));
  }
  const std::string copies = home(console) + "/Copies";
  root_.writeFile("Users/" + console + "/Copies/report.txt", "the same content, twice");
  root_.writeFile("Users/" + console + "/Copies/old/report.txt", "the same content, twice");
  // The home and all it holds are its user's, as a home is.
  for (const auto& each : std::filesystem::recursive_directory_iterator(home(console))) {
    ASSERT_EQ(::lchown(each.path().c_str(), consoleID, consoleID), 0) << each.path();
  }
  ASSERT_EQ(::chown(home(console).c_str(), consoleID, consoleID), 0);
  const ScopedEnvironment atConsole(consoleUserVariable, console);
  startDaemon();
  ProtocolClient client = connectAsUid(daemon_.socketPath(), consoleID, consoleID);
  ASSERT_TRUE(client.connected());

  scan(client,
       {{"moduleName", "BigFiles"}, {"userName", console}, {"path", home(console) + "/Walked"}});
  const json found =
      scan(client, {{"moduleName", "Duplicates"}, {"userName", console}, {"path", copies}});
  ASSERT_EQ(submodule(found, "Duplicates")["sections"].size(), 1U) << found;
  ASSERT_TRUE(client.send(request(
      "purge",
      {{"userName", console},
       {"modules",
        {module("Duplicates", "Duplicates", {copies + "/old/report.txt"}, {{"path", copies}})}}})));
  ASSERT_TRUE(receiveMethod(client, "purgeResults"));
  EXPECT_FALSE(root_.exists("Users/" + console + "/Copies/old/report.txt"));
  shutdownDaemon();

  const auto [walkedLines, walkedBytes] =
      linesHolding("enumerate file: file://" + home(console) + "/Walked/");
  EXPECT_EQ(walkedLines, files);
  EXPECT_GT(walkedBytes, strangersShare);
  for (const char* step :
       {"Purge requested: ", "XXXXXXX -> Scangroup to purge Duplicates",
        "Duplicates to purge: ", "--> remove duplicate ", "--> removed duplicate "}) {
    EXPECT_EQ(logCount(step), 1U) << step;
  }
  // Each of its three requests stops the background scan and starts it again when it is done.
  EXPECT_GE(logCount("scan initiator stop"), 3U);
  EXPECT_GE(logCount("scan initiator started"), 4U);
  EXPECT_GE(logCount("schedule background scan at:"), 4U);
}

} // namespace
} // namespace lmr::test
