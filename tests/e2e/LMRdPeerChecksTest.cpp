#include "LMRdCleaningFixture.h"

#include "models/LMRPreferences.h"
#include "platform/JsonMember.h"
#include "support/ClientOfUid.h"
#include "support/JsonObjectEnds.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace lmr::test {
namespace {

using nlohmann::json;

constexpr uid_t unprivilegedID = 65534;

// Runs one client in a child process that has dropped to an unprivileged uid and gid before it
// connects, so the kernel reports that uid to the daemon. The child sends `requests`, reads
// until `objects` whole JSON objects have come (or 30 s passed without any byte), and hands back
// what it read. It makes no allocation after the fork.
std::string exchangeAsUnprivilegedUser(const std::string& socketPath, const std::string& requests,
                                       std::size_t objects = 1) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  int channel[2];
  if (::pipe(channel) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedID) != 0 ||
        ::setuid(unprivilegedID) != 0) {
      ::_exit(2);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The socket file appears when it is bound, a moment before the daemon listens on it: a
    // refused connection is tried again for a while.
    int attempts = 0;
    while (fd >= 0 &&
           ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if ((errno != ECONNREFUSED && errno != ENOENT && errno != EAGAIN) || ++attempts == 500) {
        ::_exit(3);
      }
      const timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
    if (fd < 0) {
      ::_exit(3);
    }
    if (::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(requests.size())) {
      ::_exit(4);
    }
    static char buffer[1 << 16];
    std::size_t size = 0;
    JsonObjectEnds ends;
    std::size_t completed = 0;
    bool complete = false;
    while (!complete && size < sizeof buffer) {
      pollfd wanted{fd, POLLIN, 0};
      if (::poll(&wanted, 1, 30000) <= 0) {
        break;
      }
      const ssize_t received = ::recv(fd, buffer + size, sizeof buffer - size, 0);
      if (received <= 0) {
        break;
      }
      for (ssize_t i = 0; i < received && !complete; ++i) {
        complete =
            ends.closesObject(buffer[size + static_cast<std::size_t>(i)]) && ++completed == objects;
      }
      size += static_cast<std::size_t>(received);
    }
    if (::write(channel[1], buffer, size) != static_cast<ssize_t>(size)) {
      ::_exit(5);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string received;
  char chunk[4096];
  ssize_t count;
  while ((count = ::read(channel[0], chunk, sizeof chunk)) > 0) {
    received.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return received;
}

// An unprivileged peer reads what every client may read, and may neither change the shared
// preferences nor stop the daemon; the refusals are logged with the method, uid and reason.
TEST_F(LMRdTest, AnUnprivilegedPeerIsServedReadsAndRefusedChanges) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "dropping to another uid needs root";
  }
  // The temporary root is made for its owner only; the peer must be able to reach the socket.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  startDaemon();

  const std::string reply = exchangeAsUnprivilegedUser(
      daemon_.socketPath(),
      request("updatePreferences", {{"shouldMoveDeletedToTrash", false}}).dump() + "\n" +
          request("shutdown").dump() + "\n" + request("getPreferences").dump() + "\n");

  const json message = json::parse(reply, nullptr, false);
  ASSERT_FALSE(message.is_discarded()) << reply;
  EXPECT_EQ(message["method"], "preferences");
  EXPECT_EQ(message["parameters"], LMRPreferences().IPCRepresentation());
  EXPECT_TRUE(daemon_.running()) << "the unprivileged shutdown was obeyed";
  ProtocolClient trusted = connect();
  ASSERT_TRUE(trusted.send(request("getPreferences")));
  const auto current = trusted.receive();
  ASSERT_TRUE(current.has_value()) << trusted.error();
  EXPECT_EQ((*current)["parameters"]["shouldMoveDeletedToTrash"], true);

  shutdownDaemon();
  const std::string uid = std::to_string(unprivilegedID);
  EXPECT_TRUE(daemon_.logged("Refused updatePreferences from uid " + uid +
                             ": only root, an administrator or the daemon's own user may send it"));
  EXPECT_TRUE(daemon_.logged("Refused shutdown from uid " + uid +
                             ": only root, an administrator or the daemon's own user may send it"));
}

// The account of the unprivileged uid, whose home the peer may clean; none when the host has no
// such account.
std::optional<std::string> unprivilegedAccount() {
  const passwd* entry = ::getpwuid(unprivilegedID);
  return entry != nullptr ? std::optional<std::string>(entry->pw_name) : std::nullopt;
}

std::string lines(const std::vector<json>& requests) {
  std::string text;
  for (const json& each : requests) {
    text += each.dump() + "\n";
  }
  return text;
}

std::vector<std::string> methodsOf(const std::string& stream) {
  std::vector<std::string> methods;
  lmr::JsonStreamSplitter splitter;
  for (const std::string& text : splitter.append(stream)) {
    const json message = json::parse(text, nullptr, false);
    const json* method = lmr::jsonMember(message, "method");
    methods.push_back(method != nullptr && method->is_string() ? method->get<std::string>() : "?");
  }
  return methods;
}

// An unprivileged peer acting for its own account, and the daemon it talks to.
class LMRdUnprivilegedPeerTest : public LMRdCleaningTest {
protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "dropping to another uid needs root";
    }
    const std::optional<std::string> account = unprivilegedAccount();
    if (!account) {
      GTEST_SKIP() << "no account has uid " << unprivilegedID;
    }
    peer = *account;
    root_.addUser(peer);
    // The home and what it holds (its Trash among them) are the peer's, as a home is its user's.
    const std::string home = this->home(peer);
    ASSERT_EQ(::chown(home.c_str(), unprivilegedID, unprivilegedID), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), unprivilegedID, unprivilegedID), 0);
    }
    // The temporary root is made for its owner only; the peer must be able to reach the socket.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }

  std::string peer;
};

// Scans and purges of another user's folders, of a path outside the peer's home, and a look at
// the background results, which belong to the console user, are refused and logged; nothing is
// scanned or removed.
TEST_F(LMRdUnprivilegedPeerTest, IsRefusedWhatReachesOutsideItsOwnAccount) {
  root_.writeFileOfSize("Users/alice/Library/Caches/cache.db", 1000);
  root_.writeFile("Users/alice/Documents/a.txt", "the same content");
  root_.writeFile("Users/alice/Documents/b.txt", "the same content");
  startDaemon();
  const json alicesCaches = module("System", "User cache files", {home() + "/Library/Caches"});
  json namingAlice = alicesCaches;
  namingAlice["userName"] = "alice";
  const std::string outside = home(peer) + "/../alice/Documents";

  const std::string reply = exchangeAsUnprivilegedUser(
      daemon_.socketPath(),
      lines({request("scan", {{"moduleName", "System"}, {"userName", "alice"}}),
             request("scan", {{"moduleName", "Duplicates"}, {"userName", peer}, {"path", outside}}),
             request("purge", {{"userName", "alice"}, {"modules", {alicesCaches}}}),
             request("purge", {{"userName", peer}, {"modules", {namingAlice}}}),
             request("getBackgroundScanResults"), request("getPreferences")}));

  EXPECT_EQ(methodsOf(reply), std::vector<std::string>{"preferences"});
  shutdownDaemon();
  EXPECT_TRUE(root_.exists("Users/alice/Library/Caches/cache.db"));
  EXPECT_TRUE(root_.exists("Users/alice/Documents/b.txt"));
  const std::string from = " from uid " + std::to_string(unprivilegedID) + ": ";
  const std::string actsForAlice = "it acts for user \"alice\", not for the peer's own account";
  struct Refusal {
    std::string line;
    std::size_t count;
  };
  for (const Refusal& each :
       {Refusal{"scan" + from + actsForAlice, 1},
        Refusal{"scan" + from + "path \"" + outside + "\" is outside the peer's home", 1},
        Refusal{"purge" + from + actsForAlice, 2},
        Refusal{"getBackgroundScanResults" + from +
                    "only a trusted peer or the console user may read them",
                1}}) {
    EXPECT_EQ(logCount("Refused " + each.line), each.count) << each.line;
  }
  EXPECT_FALSE(daemon_.logged("\"Scan requested\""));
  EXPECT_FALSE(daemon_.logged("Purge requested"));
}

// The system reads a path only up to its first NUL: a path that is the peer's home up to a NUL and
// another user's folder after it, and a user name holding a NUL, are refused by the peer check
// with a line that says so, before any scan starts.
TEST_F(LMRdUnprivilegedPeerTest, IsRefusedPathsAndUserNamesHoldingNul) {
  root_.writeFile("Users/alice/Documents/a.txt", "the same content");
  root_.writeFile("Users/alice/Documents/b.txt", "the same content");
  startDaemon();
  const std::string nul(1, '\0');

  const std::string reply = exchangeAsUnprivilegedUser(
      daemon_.socketPath(),
      lines({request("scan", {{"moduleName", "Duplicates"},
                              {"userName", peer},
                              {"path", home(peer) + nul + "/../alice/Documents"}}),
             request("scan", {{"moduleName", "Threats"}, {"userName", peer + nul}}),
             request("getPreferences")}));

  EXPECT_EQ(methodsOf(reply), std::vector<std::string>{"preferences"});
  shutdownDaemon();
  const std::string refused = "Refused scan from uid " + std::to_string(unprivilegedID) + ": ";
  EXPECT_TRUE(daemon_.logged(refused + "its path holds a NUL byte"));
  EXPECT_TRUE(daemon_.logged(refused + "its user name holds a NUL byte"));
  EXPECT_FALSE(daemon_.logged("\"Scan requested\""));
}

// The peer scans and purges its own caches, then scans them again: that second reply comes after
// everything the purge sent. The background results that follow a purge go to the peer only
// while it is the console user.
class LMRdOwnAccountTest : public LMRdUnprivilegedPeerTest {
protected:
  std::vector<std::string> scanPurgeAndScanOwnCaches(std::size_t expectedMessages) {
    root_.writeFileOfSize("Users/" + peer + "/Library/Caches/own.bin", 10);
    const std::string caches = home(peer) + "/Library/Caches";
    const json scan = request("scan", {{"moduleName", "System"},
                                       {"userName", peer},
                                       {"submodules", {{{"submoduleName", "User cache files"}}}}});
    const std::string reply = exchangeAsUnprivilegedUser(
        daemon_.socketPath(),
        lines({scan,
               request("purge", {{"userName", peer},
                                 {"modules", {module("System", "User cache files", {caches})}}}),
               scan}),
        expectedMessages);
    lmr::JsonStreamSplitter splitter;
    const std::vector<std::string> messages = splitter.append(reply);
    EXPECT_GE(messages.size(), 2U) << reply;
    if (messages.size() >= 2) {
      EXPECT_EQ(sections(submodule(json::parse(messages[0])["parameters"], "User cache files")),
                (std::map<std::string, std::uint64_t>{{caches, 10}}));
      EXPECT_EQ(json::parse(messages[1])["parameters"]["modules"][0]["lastCleanedBytes"], 10);
    }
    EXPECT_FALSE(root_.exists("Users/" + peer + "/Library/Caches/own.bin"));
    return methodsOf(reply);
  }
};

// Nor do its scans and purges postpone the background scan, which is the console user's.
TEST_F(LMRdOwnAccountTest, APeerThatIsNotTheConsoleUserGetsNoBackgroundResults) {
  startDaemon();

  EXPECT_EQ(scanPurgeAndScanOwnCaches(3),
            (std::vector<std::string>{"scanResults", "purgeResults", "scanResults"}));
  // Logged after the decision on the background scan, for each of the two scans.
  ASSERT_TRUE(waitForLogCount("Scan requested", 2));
  EXPECT_EQ(logCount("scan initiator stop"), 0U);
  shutdownDaemon();
  EXPECT_TRUE(daemon_.logged("Background scan results not sent: the peer may not read them"));
}

TEST_F(LMRdOwnAccountTest, TheConsoleUserGetsTheBackgroundResultsAfterItsPurge) {
  const ScopedEnvironment console(consoleUserVariable, peer);
  startDaemon();
  // The background run of the fresh daemon is over, and its last push taken, before the peer
  // connects.
  ASSERT_TRUE(daemon_.waitForLogLine("\"background scan finished\""));
  ProtocolClient settle = connect();
  methodsBeforeHistory(settle);

  EXPECT_EQ(scanPurgeAndScanOwnCaches(4),
            (std::vector<std::string>{"scanResults", "purgeResults", "backgroundScanResults",
                                      "scanResults"}));
  // The console user's requests postpone the background scan, as root's do.
  EXPECT_TRUE(waitForLogCount("scan initiator stop", 1));
}

// Root's big-files scan stored under the peer's name over the homes of both the peer and alice
// reaches the peer's purge of that group: the peer's own file goes, alice's stays, although the
// peer could have written both it and its folder.
TEST_F(LMRdUnprivilegedPeerTest, PurgesOnlyInsideItsOwnHomeWhateverTheStoredScanHolds) {
  constexpr std::uint64_t big = 60'000'000; // above the default minimum of 52,422,800 bytes
  const std::string own = "Users/" + peer + "/Documents/own.mov";
  const std::string alices = "Users/alice/Documents/tax-return.pdf";
  const std::time_t readLongAgo = std::time(nullptr) - 40 * 86'400;
  for (const std::string& file : {own, alices}) {
    writeSparseFile(file, big);
    const timespec times[2] = {{readLongAgo, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, host(file).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  ASSERT_EQ(::chown(host(own).c_str(), unprivilegedID, unprivilegedID), 0);
  ASSERT_EQ(::chown(host("Users/" + peer + "/Documents").c_str(), unprivilegedID, unprivilegedID),
            0);
  ASSERT_EQ(::chmod(host(alices).c_str(), 0666), 0);
  ASSERT_EQ(::chmod(host("Users/alice/Documents").c_str(), 0777), 0);
  startDaemon();
  {
    ProtocolClient client = connect();
    const json group =
        scan(client, {{"moduleName", "BigFiles"}, {"userName", peer}, {"path", host("Users")}});
    ASSERT_EQ(submodule(group, "BigFiles")["sections"].size(), 2U) << group;
  }

  const std::string reply = exchangeAsUnprivilegedUser(
      daemon_.socketPath(),
      lines({request("purge", {{"userName", peer},
                               {"modules",
                                {module("BigFiles", "BigFiles", {host(alices), host(own)},
                                        {{"path", home(peer)}})}}})}));

  const json purged = json::parse(reply, nullptr, false);
  ASSERT_TRUE(purged.is_object()) << reply;
  EXPECT_EQ(purged["parameters"]["modules"][0]["lastCleanedBytes"], big) << reply;
  EXPECT_FALSE(root_.exists(own));
  EXPECT_TRUE(root_.exists(alices));
  // The log is written on a queue of its own: the line may come after the reply.
  EXPECT_TRUE(
      daemon_.waitForLogLine("Can't remove " + host(alices) +
                             ": The user it is done for could not reach the item by itself"));
}

// Another user's file left writable (0666), hard-linked into the peer's home beside a copy of it:
// the peer's purge of the link moves it into the peer's own Trash, as the peer could itself,
// and neither makes nor writes the home or Trash of the file's owner ("daemon", who has no home
// under the root). Root's purge of the same link still moves it into its owner's Trash.
TEST_F(LMRdUnprivilegedPeerTest, MovesAnotherOwnersLinkIntoItsOwnTrashOnly) {
  const passwd* owner = ::getpwnam("daemon");
  if (owner == nullptr) {
    GTEST_SKIP() << "no account daemon";
  }
  const uid_t ownerID = owner->pw_uid;
  const gid_t ownerGroup = owner->pw_gid;
  const std::string content = "the same content, twice";
  const std::string documents = "Users/" + peer + "/Documents";
  startDaemon();
  struct Case {
    const char* name;
    bool byThePeer;
    const char* trash; // where the link goes
  };
  for (const Case c : {Case{"the peer's purge", true, "Users/{peer}/.Trash/link.txt"},
                       Case{"root's purge", false, "Users/daemon/.Trash/link.txt"}}) {
    SCOPED_TRACE(c.name);
    std::string trash = c.trash;
    if (const auto at = trash.find("{peer}"); at != std::string::npos) {
      trash.replace(at, 6, peer);
    }
    root_.writeFile("srv/shared.txt", content);
    ASSERT_EQ(::chown(host("srv/shared.txt").c_str(), ownerID, ownerGroup), 0);
    ASSERT_EQ(::chmod(host("srv/shared.txt").c_str(), 0666), 0);
    root_.writeFile(documents + "/own.txt", content);
    ASSERT_EQ(::link(host("srv/shared.txt").c_str(), host(documents + "/link.txt").c_str()), 0);
    for (const std::string& mine : {documents, documents + "/own.txt"}) {
      ASSERT_EQ(::chown(host(mine).c_str(), unprivilegedID, unprivilegedID), 0);
    }
    const json module =
        LMRdCleaningTest::module("Duplicates", "Duplicates", {host(documents + "/link.txt")},
                                 {{"path", home(peer) + "/Documents"}});
    const json parameters = {{"userName", peer}, {"modules", {module}}};
    json purged;
    {
      ProtocolClient client = connect();
      scan(client,
           {{"moduleName", "Duplicates"}, {"userName", peer}, {"path", home(peer) + "/Documents"}});
      if (c.byThePeer) {
        const std::string reply =
            exchangeAsUnprivilegedUser(daemon_.socketPath(), lines({request("purge", parameters)}));
        purged = json::parse(reply, nullptr, false);
      } else {
        ASSERT_TRUE(client.send(request("purge", parameters)));
        purged = receiveMethod(client, "purgeResults").value_or(json());
      }
    }

    ASSERT_TRUE(purged.is_object()) << purged;
    EXPECT_EQ(purged["parameters"]["modules"][0]["lastCleanedBytes"], content.size()) << purged;
    EXPECT_TRUE(root_.exists(trash)) << trash;
    EXPECT_FALSE(root_.exists(documents + "/link.txt"));
    EXPECT_TRUE(root_.exists("srv/shared.txt"));
    EXPECT_EQ(root_.exists("Users/daemon"), !c.byThePeer);
    for (const std::string& made :
         {std::string("Users/daemon"), "Users/" + peer + "/.Trash", documents}) {
      std::filesystem::remove_all(host(made));
    }
  }
}

// A peer may cancel only what it started: root's scan runs on to its reply.
TEST_F(LMRdUnprivilegedPeerTest, CannotCancelAScanAnotherPeerStarted) {
  writeSparseFile("Users/alice/Documents/large/a.bin", 512ULL << 20);
  writeSparseFile("Users/alice/Documents/large/b.bin", 512ULL << 20);
  startDaemon();
  ProtocolClient root = connect();
  ASSERT_TRUE(root.send(
      request("scan", {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", home()}})));
  ASSERT_TRUE(daemon_.waitForLogLine("DuplicateSanitizer dirs:"));

  const std::string reply = exchangeAsUnprivilegedUser(
      daemon_.socketPath(), lines({request("cancelScan"), request("getPreferences")}));

  EXPECT_EQ(methodsOf(reply), std::vector<std::string>{"preferences"});
  const auto scanned = receiveMethod(root, "scanResults");
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ((*scanned)["parameters"]["moduleSize"], 1ULL << 30);
  EXPECT_TRUE(daemon_.logged("Refused cancelScan from uid " + std::to_string(unprivilegedID) +
                             ": the running scan was started by uid 0"));
}
// An untrusted peer's Duplicates scan of thousands of copies behind paths of some 3.5 KB keeps
// at most 8 MiB of their paths, and the log says what it left out; root's scan of the same tree
// keeps every copy and leaves nothing out, and so does the same peer's once it is the user at the
// console, whose own client scans its whole home.
TEST_F(LMRdUnprivilegedPeerTest, AScanPastTheBoundsIsCutAndSaysSoWhileRootsScanIsWhole) {
  constexpr std::size_t copies = 3000;
  std::string deep = "Users/" + peer + "/copies";
  for (int depth = 0; depth < 13; ++depth) {
    deep += "/" + std::string(250, 'd');
  }
  const auto copy = [&](std::size_t index) {
    char number[8];
    std::snprintf(number, sizeof number, "%04zu", index);
    return deep + "/" + std::string(200, 'c') + number;
  };
  for (std::size_t index = 0; index < copies; ++index) {
    root_.writeFile(copy(index), "x");
  }
  const std::size_t pathBytes = host(copy(0)).size();
  const std::size_t kept = (std::size_t{8} << 20) / pathBytes;
  ASSERT_LT(kept, copies);
  startDaemon();
  const json parameters = {
      {"moduleName", "Duplicates"}, {"userName", peer}, {"path", home(peer) + "/copies"}};

  exchangeAsUnprivilegedUser(daemon_.socketPath(), lines({request("scan", parameters)}));

  const std::string leftOut = "Duplicates search for uid " + std::to_string(unprivilegedID) +
                              " left out: " + std::to_string(copies - kept) + " files, " +
                              std::to_string((copies - kept) * pathBytes) + " bytes of paths (";
  EXPECT_TRUE(waitForLogCount(leftOut, 1)) << leftOut;
  ProtocolClient client = connect();
  const json sets = submodule(scan(client, parameters), "Duplicates")["sections"];
  ASSERT_EQ(sets.size(), 1U);
  EXPECT_EQ(sets[0]["duplicates"].size(), copies);
  shutdownDaemon();

  const ScopedEnvironment console(consoleUserVariable, peer);
  startDaemon();
  ProtocolClient atConsole = connectAsUid(daemon_.socketPath(), unprivilegedID, unprivilegedID);
  ASSERT_TRUE(atConsole.connected());
  const json whole = submodule(scan(atConsole, parameters), "Duplicates")["sections"];
  ASSERT_EQ(whole.size(), 1U);
  EXPECT_EQ(whole[0]["duplicates"].size(), copies);
  shutdownDaemon();
  EXPECT_EQ(logCount(" left out: "), 1U);
}

} // namespace
} // namespace lmr::test
