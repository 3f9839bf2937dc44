#include "LMRdFixture.h"
#include "support/Eventually.h"
#include "support/JsonObjectEnds.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace lmr::test {
namespace {

// A new client that is served. Until then one may be closed at accept: for the places of earlier
// clients of the same uid that the daemon has not yet seen go, or for the uid's connection rate.
std::optional<ProtocolClient> servedClientOf(const DaemonProcess& daemon) {
  std::optional<ProtocolClient> served;
  std::string failure;
  const bool ended = eventually(
      [&] {
        ProtocolClient client = daemon.connect();
        if (client.send(request("getPreferences")) && client.receive()) {
          served = std::move(client);
          return true;
        }
        if (!client.closedByPeer()) {
          failure = client.error();
          return true;
        }
        return false;
      },
      programPatience, std::chrono::milliseconds(5));
  if (!ended) {
    ADD_FAILURE() << "the daemon never freed the places of the clients that left";
  } else if (!served) {
    ADD_FAILURE() << failure;
  }
  return served;
}

TEST_F(LMRdTest, TheSixtyFifthConnectionOfOneUidIsClosed) {
  startDaemon();
  std::vector<ProtocolClient> clients;
  for (int index = 0; index < 64; ++index) {
    // Served, so registered, before the next one comes; one closed at accept (the probe of the
    // socket not yet seen gone, or the rate) is tried again.
    std::optional<ProtocolClient> served = servedClientOf(daemon_);
    ASSERT_TRUE(served.has_value()) << "client " << index;
    clients.push_back(std::move(*served));
  }

  // Closed for the cap; a first one may be closed for the rate instead, while the 64 have just
  // spent the uid's burst.
  const std::string capLine =
      "Connection closed: uid " + std::to_string(::geteuid()) + " already has 64 connections";
  EXPECT_TRUE(eventually(
      [&] {
        ProtocolClient oneTooMany = connect();
        return oneTooMany.waitForClose() && daemon_.logged(capLine);
      },
      programPatience, std::chrono::milliseconds(5)));
  EXPECT_TRUE(messagesBeforeSentinel(clients.front()).empty());
  // Once one leaves, there is room again.
  clients.pop_back();
  std::optional<ProtocolClient> later = servedClientOf(daemon_);
  ASSERT_TRUE(later.has_value());

  // Every client that left frees its place, and a served client asks for the shutdown.
  clients.clear();
  later.reset();
  std::optional<ProtocolClient> last = servedClientOf(daemon_);
  ASSERT_TRUE(last.has_value());
  shutdownDaemonThrough(*last);
}

// A client that sends requests and never reads its replies fills its socket; its writes then
// time out and it loses its connection, while the others are served all along.
TEST_F(LMRdTest, AClientThatNeverReadsDoesNotStallTheOthers) {
  startDaemon();
  ProtocolClient silent = connect();
  std::string flood;
  for (int index = 0; index < 5000; ++index) {
    flood += request("getPreferences").dump() + "\n";
  }
  ASSERT_TRUE(silent.sendRaw(flood));

  ProtocolClient other = connect();
  EXPECT_TRUE(messagesBeforeSentinel(other).empty());
  EXPECT_TRUE(methodsBeforeHistory(other).empty());

  EXPECT_TRUE(daemon_.waitForLogLine("Write failed, connection closed"));
  EXPECT_TRUE(silent.waitForClose());
  EXPECT_TRUE(messagesBeforeSentinel(other).empty());
}

// Out of descriptors, the daemon cannot accept; it tries again after a pause instead of giving
// up, and serves new clients as soon as descriptors are free again.
TEST_F(LMRdTest, KeepsAcceptingAfterRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan checks each virtual call by probing memory through a pipe, which a daemon out of
  // descriptors cannot open: the check then fails on sound calls and ends the daemon.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  ASSERT_TRUE(daemon_.start());
  ASSERT_TRUE(daemon_.waitForSocket());
  {
    ProtocolClient first = connect();
    EXPECT_TRUE(messagesBeforeSentinel(first).empty());
  }
  ASSERT_TRUE(daemon_.limitOpenFiles(24));
  std::vector<ProtocolClient> crowd;
  for (int index = 0; index < 40; ++index) {
    crowd.push_back(connect());
  }

  ASSERT_TRUE(daemon_.waitForLogLine("Error reported: Too many open files"));
  crowd.clear();

  ProtocolClient later = connect();
  EXPECT_TRUE(messagesBeforeSentinel(later).empty());
  EXPECT_TRUE(daemon_.running());
}

// A client that goes away before its replies are written costs the daemon only that
// connection: the failed writes close it, no signal ends the process.
TEST_F(LMRdTest, AClientLeavingBeforeItsRepliesDoesNotEndTheDaemon) {
  startDaemon();
  {
    ProtocolClient leaving = connect();
    std::string requests;
    for (int index = 0; index < 200; ++index) {
      requests += request("getPreferences").dump() + "\n";
    }
    ASSERT_TRUE(leaving.sendRaw(requests));
  }

  ProtocolClient other = connect();
  EXPECT_TRUE(messagesBeforeSentinel(other).empty());
  EXPECT_TRUE(daemon_.running());
}

// The log is readable by root only, and a large request cannot fill it: each line that shows the
// request shows its first 4 KiB and its length.
TEST_F(LMRdTest, TheLogIsPrivateAndShowsLargeRequestsCut) {
  ASSERT_EQ(::chmod(daemon_.logPath().c_str(), 0644), 0);
  startDaemon();
  const std::string padding(1 << 20, 'p');
  const std::string line =
      request("reportEvent", {{"action", "a"}, {"category", "c"}, {"name", padding}}).dump();
  ProtocolClient client = connect();

  ASSERT_TRUE(client.sendRaw(line + "\n"));
  EXPECT_TRUE(messagesBeforeSentinel(client).empty());
  shutdownDaemon();

  struct stat status {};
  ASSERT_EQ(::stat(daemon_.logPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  const std::string length = "(" + std::to_string(line.size()) + " bytes)";
  std::size_t requestLines = 0;
  for (const std::string& message : daemon_.logMessages()) {
    EXPECT_LT(message.size(), 5000U) << message.substr(0, 200);
    const bool showsTheRequest =
        message.starts_with("Server received: ") || message.starts_with("Transmit ");
    if (showsTheRequest && message.find("pppp") != std::string::npos) {
      ++requestLines;
      EXPECT_NE(message.find(length), std::string::npos) << message.substr(0, 200);
    }
  }
  EXPECT_EQ(requestLines, 2U);
}

// Whatever a request holds, the log gets one line per entry, each at most about 4 KiB: a key
// with a line break cannot pass for a line of its own, and a bad or large request shows its
// first 4 KiB and its length.
TEST_F(LMRdTest, EveryLoggedTextStaysOnOneBoundedLine) {
  startDaemon();
  const std::string forged = "2026-01-01 00:00:00 +0000: <BG> UnixSocketIPCServer.cpp shutdown[1]: "
                             "shutdown requested by uid 0";
  const std::string padding(1 << 20, 'p');
  const std::string lines[] = {
      // Never ends its string: the parser's message quotes the whole token.
      R"({"method":"getPreferences","parameters":")" + padding + "\n",
      request("scan", {{"moduleName", "Memory"},
                       {"submodules", {{{"submoduleName", "Memory"}, {"pad", padding}}}}})
              .dump() +
          "\n",
      request("purge", {{"userName", "root"},
                        {"modules",
                         {{{"moduleName", "System"},
                           {"submodules",
                            {{{"submoduleName", "User cache files"},
                              {"sections", {"/x\n" + forged, padding}}}}}}}}})
              .dump() +
          "\n",
  };
  ProtocolClient client = connect();
  for (const std::string& line : lines) {
    ASSERT_TRUE(client.sendRaw(line));
  }
  messagesBeforeSentinel(client);
  shutdownDaemon();

  std::ifstream log(daemon_.logPath(), std::ios::binary);
  std::string line;
  std::size_t count = 0;
  while (std::getline(log, line)) {
    ++count;
    EXPECT_LT(line.size(), 5000U) << line.substr(0, 300);
    EXPECT_FALSE(line.find(forged) < 30) << line.substr(0, 300);
  }
  EXPECT_GT(count, 10U);
  EXPECT_TRUE(daemon_.logged("Error decoding read data: "));
  EXPECT_TRUE(daemon_.logged("Input to scanGroup: "));
}

// Holds `count` connections as an unprivileged uid until the returned descriptor is closed;
// the child writes one byte once it has tried them all.
struct HeldConnections {
  pid_t child = -1;
  int release = -1;
};

HeldConnections holdConnectionsAsUnprivilegedUser(const std::string& socketPath, int count) {
  int ready[2];
  int release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) {
    return {};
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(2);
    }
    for (int index = 0; index < count; ++index) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd >= 0) {
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      }
    }
    const char done = 1;
    (void)::write(ready[1], &done, 1);
    char ignored;
    (void)::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char done = 0;
  (void)::read(ready[0], &done, 1);
  ::close(ready[0]);
  return {child, release[1]};
}

// A loop of connections that are refused is not logged one by one: only admitted connections
// say "Accepted new connection.", so a flood cannot push the record of itself out of the log.
TEST_F(LMRdTest, RefusedConnectionsAreNotLoggedOneByOne) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "dropping to another uid needs root";
  }
  // The unprivileged uid reaches the socket through the root folder.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  startDaemon();
  const HeldConnections held = holdConnectionsAsUnprivilegedUser(daemon_.socketPath(), 300);
  ASSERT_GT(held.child, 0);
  // Every connection of the child was accepted and judged once its refusal is logged.
  EXPECT_TRUE(daemon_.waitForLogLine("Connection closed: uid 65534"));
  ProtocolClient client = connect();
  messagesBeforeSentinel(client);
  ::close(held.release);
  int status = 0;
  ::waitpid(held.child, &status, 0);
  shutdownDaemon();

  std::size_t accepted = 0;
  for (const std::string& message : daemon_.logMessages()) {
    accepted += message == "\"Accepted new connection.\"" ? 1 : 0;
  }
  // The child's 64 at the most, and the few of this test (the probe that waited for the socket,
  // its client, the one that shut the daemon down): not the 300 the child tried.
  EXPECT_LE(accepted, 64U + 5U);
  EXPECT_GE(accepted, 2U);
}

// Sends `count` copies of `line` as an unprivileged uid on one connection, reading the replies as
// they come, and exits 0 once `count` whole JSON objects have been read (1 when 30 s pass without
// a byte either way). It makes no allocation after the fork.
pid_t floodAsUnprivilegedUser(const std::string& socketPath, const std::string& line,
                              std::size_t count) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  std::string requests;
  for (std::size_t index = 0; index < count; ++index) {
    requests += line;
  }
  const pid_t child = ::fork();
  if (child != 0) {
    return child;
  }
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
    ::_exit(2);
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::_exit(3);
  }
  std::size_t sent = 0;
  std::size_t replies = 0;
  JsonObjectEnds ends;
  static char buffer[1 << 16];
  while (replies < count) {
    pollfd wanted{fd, static_cast<short>(POLLIN | (sent < requests.size() ? POLLOUT : 0)), 0};
    if (::poll(&wanted, 1, 30000) <= 0) {
      ::_exit(1);
    }
    if ((wanted.revents & POLLOUT) != 0) {
      const ssize_t written =
          ::send(fd, requests.data() + sent, requests.size() - sent, MSG_NOSIGNAL);
      if (written < 0 && errno != EAGAIN) {
        ::_exit(4);
      }
      sent += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    if ((wanted.revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
      if (received == 0 || (received < 0 && errno != EAGAIN)) {
        ::_exit(5);
      }
      for (ssize_t i = 0; i < received; ++i) {
        replies += ends.closesObject(buffer[i]) ? 1 : 0;
      }
    }
  }
  ::_exit(0);
}

// Everything a uid's requests make the daemon log passes through the uid's log budget (256 KiB at
// once, then 64 KiB a second): the lines of the connection's reads and writes and of the
// handlers as much as the dispatcher's own. A flood of answered requests cannot rotate out what
// the log held before it.
TEST_F(LMRdTest, AFloodOfRequestsLogsNoMoreThanItsUidsBudget) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "dropping to another uid needs root";
  }
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  startDaemon();
  ProtocolClient client = connect();
  messagesBeforeSentinel(client);
  ASSERT_TRUE(daemon_.waitForLogLine("Server received: {\"method\":\"getPreferences\"}"));
  const auto logBytes = [&] {
    struct stat status{};
    return ::stat(daemon_.logPath().c_str(), &status) == 0 ? status.st_size : off_t{0};
  };
  const off_t before = logBytes();

  constexpr std::size_t requests = 20000;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = floodAsUnprivilegedUser(
      daemon_.socketPath(), "{\"method\":\"getCleaningHistory\"}\n", requests);
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  // Once the daemon has ended, every line it logged is in the file.
  shutdownDaemonThrough(client);

  // A line costs the budget at least 256 bytes, or its message's bytes when longer; what it
  // writes adds its date and source, under 128 bytes. Root's own lines here are a few.
  const double budget = 256.0 * 1024 + 64.0 * 1024 * std::ceil(seconds);
  const double written = static_cast<double>(logBytes() - before);
  EXPECT_LE(written, 1.5 * budget + 16 * 1024)
      << requests << " requests in " << seconds << " s";
}

} // namespace
} // namespace lmr::test
