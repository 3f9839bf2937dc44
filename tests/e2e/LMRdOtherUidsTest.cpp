// Two real unprivileged uids against the daemon: each one's scans wait on a queue of its own, and
// neither may date the last complete clean that every client shows, unless it is the console
// user.

#include "LMRdCleaningFixture.h"
#include "support/ClientOfUid.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace lmr::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A host account the test acts as: the daemon finds its home at "<root>/Users/<name>".
struct Account {
  std::string name;
  uid_t uid;
  gid_t gid;
};

std::optional<Account> accountOfUid(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  if (entry == nullptr) {
    return std::nullopt;
  }
  return Account{entry->pw_name, entry->pw_uid, entry->pw_gid};
}

// Two unprivileged accounts: "nobody" (65534) and the "daemon" account (1), which Debian always
// has and which is no administrator. Both get their home under the root.
class LMRdOtherUidsTest : public LMRdCleaningTest {
protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "acting as other uids needs root";
    }
    std::optional<Account> first = accountOfUid(65534);
    std::optional<Account> second = accountOfUid(1);
    if (!first || !second) {
      GTEST_SKIP() << "the host has no account of uid 65534 or 1";
    }
    firstUser = std::move(*first);
    secondUser = std::move(*second);
    root_.addUser(firstUser.name);
    root_.addUser(secondUser.name);
    // The temporary root is made for its owner only; the peers must reach the socket.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }

  ProtocolClient connectAs(const Account& account) {
    ProtocolClient client = connectAsUid(daemon_.socketPath(), account.uid, account.gid);
    EXPECT_TRUE(client.connected()) << "no connection as uid " << account.uid;
    return client;
  }

  static json completePurgeOf(const std::string& userName) {
    return request("purge",
                   {{"userName", userName}, {"modules", json::array()}, {"isCompletePurge", true}});
  }

  // The "lastCompleteCleanTimestamp" of a reply's parameters; null when it has none.
  static json lastCompleteClean(const std::optional<json>& reply) {
    return reply ? (*reply)["parameters"].value("lastCompleteCleanTimestamp", json()) : json();
  }

  // The last complete clean as the cleaning history shows it to root.
  json historysLastCompleteClean() {
    ProtocolClient root = connect();
    EXPECT_TRUE(root.send(request("getCleaningHistory")));
    return lastCompleteClean(receiveMethod(root, "cleaningHistory"));
  }

  Account firstUser;
  Account secondUser;
};

// One uid's Duplicates scan of two sparse files of 1 TiB (many minutes of hashing) keeps
// another uid's scan of one small file waiting not at all: that one is answered while the first
// still runs. The second uid may not cancel the first's scan; the first cancels it itself.
TEST_F(LMRdOtherUidsTest, AnotherUidsScanIsAnsweredWhileOneUidsLongScanRuns) {
  const std::string sparse = "Users/" + firstUser.name + "/sparse";
  writeSparseFile(sparse + "/a.bin", 1ULL << 40);
  writeSparseFile(sparse + "/b.bin", 1ULL << 40);
  root_.writeFile("Users/" + secondUser.name + "/small/one.txt", "one small file");
  startDaemon();
  ProtocolClient firstClient = connectAs(firstUser);
  ProtocolClient secondClient = connectAs(secondUser);
  ASSERT_TRUE(firstClient.send(request(
      "scan",
      {{"moduleName", "Duplicates"}, {"userName", firstUser.name}, {"path", host(sparse)}})));
  ASSERT_TRUE(daemon_.waitForLogLine("DuplicateSanitizer dirs: [" +
                                     root_.folderURL(sparse).absoluteString()));

  ASSERT_TRUE(secondClient.send(request("scan", {{"moduleName", "Duplicates"},
                                                 {"userName", secondUser.name},
                                                 {"path", home(secondUser.name) + "/small"}})));
  const std::optional<json> answered = receiveMethod(secondClient, "scanResults");

  ASSERT_TRUE(answered.has_value()) << "the second uid's scan waited for the first's";
  EXPECT_EQ((*answered)["parameters"]["moduleName"], "Duplicates");
  EXPECT_FALSE(firstClient.receive(0ms).has_value()) << "the 2 TiB scan ended already";
  ASSERT_TRUE(secondClient.send(request("cancelScan")));
  EXPECT_TRUE(daemon_.waitForLogLine(
      "Refused cancelScan from uid " + std::to_string(secondUser.uid) +
      ": the running scan was started by uid " + std::to_string(firstUser.uid)));
  ASSERT_TRUE(firstClient.send(request("cancelScan")));
  EXPECT_TRUE(daemon_.waitForLogLine("Scan operation cancelled. Be careful!"));
  EXPECT_TRUE(messagesBeforeSentinel(firstClient).empty());
}

// A complete purge of an uid that is neither trusted nor the console user leaves the date of
// the last complete clean as it was (its reply shows the stored one); root's dates it.
TEST_F(LMRdOtherUidsTest, AnotherUidsCompletePurgeLeavesTheLastCompleteCleanAlone) {
  startDaemon();
  ProtocolClient firstClient = connectAs(firstUser);

  ASSERT_TRUE(firstClient.send(completePurgeOf(firstUser.name)));
  const std::optional<json> ignored = receiveMethod(firstClient, "purgeResults");
  ASSERT_TRUE(ignored.has_value());
  EXPECT_EQ((*ignored)["parameters"]["isCompleteClean"], true);
  EXPECT_EQ(lastCompleteClean(ignored), json()) << *ignored;
  EXPECT_EQ(historysLastCompleteClean(), json());

  ProtocolClient root = connect();
  ASSERT_TRUE(root.send(completePurgeOf("root")));
  const json dated = lastCompleteClean(receiveMethod(root, "purgeResults"));
  ASSERT_TRUE(dated.is_number()) << dated;
  EXPECT_EQ(historysLastCompleteClean(), dated);

  ASSERT_TRUE(firstClient.send(completePurgeOf(firstUser.name)));
  EXPECT_EQ(lastCompleteClean(receiveMethod(firstClient, "purgeResults")), dated);
  EXPECT_EQ(historysLastCompleteClean(), dated);
  shutdownDaemon();
  EXPECT_TRUE(daemon_.logged("Last complete clean left as it was: uid " +
                             std::to_string(firstUser.uid) +
                             " is neither trusted nor the console user"));
}

// The product's own application runs as the console user and makes the complete purges: that
// user's dates the last complete clean, though it is no administrator.
TEST_F(LMRdOtherUidsTest, TheConsoleUsersCompletePurgeDatesTheLastCompleteClean) {
  const ScopedEnvironment console(consoleUserVariable, firstUser.name);
  startDaemon();
  ProtocolClient firstClient = connectAs(firstUser);

  ASSERT_TRUE(firstClient.send(completePurgeOf(firstUser.name)));
  const json dated = lastCompleteClean(receiveMethod(firstClient, "purgeResults"));

  ASSERT_TRUE(dated.is_number()) << dated;
  EXPECT_EQ(historysLastCompleteClean(), dated);
}

// A purge of copies grown since their scan (two 4 KB copies made sparse files of 4 TiB) leaves
// them at once, unread, for the console user, whose purges run where root's do, and for root;
// the copies as they were found still go, into their owner's Trash, and root's scan is answered
// after it.
TEST_F(LMRdOtherUidsTest, APurgeLeavesCopiesGrownSinceTheScanUnreadAndRemovesTheOthers) {
  const ScopedEnvironment console(consoleUserVariable, firstUser.name);
  const std::string userHome = "Users/" + firstUser.name;
  const std::string twins = userHome + "/twins";
  startDaemon();
  ProtocolClient consoleClient = connectAs(firstUser);
  ProtocolClient rootClient = connect();
  for (ProtocolClient* client : {&consoleClient, &rootClient}) {
    SCOPED_TRACE(client == &rootClient ? "root" : "the console user");
    root_.writeFile(twins + "/grown.bin", std::string(4096, 'g'));
    root_.writeFile(twins + "/grown copy.bin", std::string(4096, 'g'));
    root_.writeFile(twins + "/kept.txt", "found as it is");
    root_.writeFile(twins + "/kept copy.txt", "found as it is");
    for (const std::string relative :
         {"", "/.Trash", "/twins", "/twins/grown.bin", "/twins/grown copy.bin", "/twins/kept.txt",
          "/twins/kept copy.txt"}) {
      ASSERT_EQ(::chown(host(userHome + relative).c_str(), firstUser.uid, firstUser.gid), 0);
    }
    const json scanned =
        scan(*client,
             {{"moduleName", "Duplicates"}, {"userName", firstUser.name}, {"path", host(twins)}});
    ASSERT_EQ(submodule(scanned, "Duplicates")["sections"].size(), 2U) << scanned;
    for (const char* name : {"/grown.bin", "/grown copy.bin"}) {
      ASSERT_EQ(::truncate(host(twins + name).c_str(), off_t{1} << 42), 0);
    }

    ASSERT_TRUE(client->send(request(
        "purge", {{"userName", firstUser.name},
                  {"modules",
                   {module("Duplicates", "Duplicates",
                           {host(twins + "/grown copy.bin"), host(twins + "/kept copy.txt")},
                           {{"path", host(twins)}})}}})));
    const std::optional<json> reply = receiveMethod(*client, "purgeResults");

    ASSERT_TRUE(reply.has_value()) << "the purge read the grown copies";
    EXPECT_EQ((*reply)["parameters"]["modules"][0]["lastCleanedBytes"], 14) << *reply;
    EXPECT_TRUE(root_.exists(twins + "/grown copy.bin"));
    EXPECT_FALSE(root_.exists(twins + "/kept copy.txt"));
    EXPECT_TRUE(root_.exists(userHome + "/.Trash/kept copy.txt"));
    EXPECT_TRUE(daemon_.waitForLogLine("Can't remove " + host(twins + "/grown copy.bin") +
                                       ": The item is no longer the one that was found there"));
    ProtocolClient other = connect();
    root_.writeFile("Users/alice/small/one.txt", "one small file");
    const json rootsScan = scan(
        other, {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", home() + "/small"}});
    EXPECT_EQ(rootsScan["moduleName"], "Duplicates") << rootsScan;
    std::filesystem::remove_all(host(twins));
    std::filesystem::remove(host(userHome + "/.Trash/kept copy.txt"));
  }
}

} // namespace
} // namespace lmr::test
