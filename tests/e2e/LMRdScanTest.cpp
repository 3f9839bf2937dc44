/*
 * Each test lays out files of known sizes under the fake root, starts the daemon, connects a
 * client and sends a scan or a run of requests, then checks the reply's sizes and section paths or
 * the daemon's log. A module's size is the sum of its submodules' sections, and a section is
 * measured with everything below it. The later tests check requests that get no reply, a cancelled
 * scan, a client that half-closes its connection and one that leaves mid-scan, using log lines and
 * log counts to know when the daemon has reached each step.
 */
#include "LMRdCleaningFixture.h"

namespace lmr::test {
namespace {

using nlohmann::json;
using Sections = std::map<std::string, std::uint64_t>;

// 512 << 20 is 536,870,912 bytes; the last test expects exactly this as lastCleanedBytes for one
// removed copy.
constexpr std::uint64_t largeFileSize = 512ULL << 20;

TEST_F(LMRdCleaningTest, AScanOfSystemMeasuresEachCacheAndLogFolderOfTheUser) {
  const std::string container = root_.addContainer("alice", "com.example.app");
  root_.writeFileOfSize("Users/alice/Library/Caches/com.example/cache.db", 1000);
  root_.writeFileOfSize("Users/alice/Library/Caches/top.bin", 24);
  root_.writeFileOfSize(container + "/Caches/c.bin", 100);
  root_.writeFileOfSize(container + "/Logs/l.log", 50);
  root_.writeFileOfSize("Users/alice/Library/Logs/app.log", 300);
  root_.writeFileOfSize("Library/Caches/system.cache", 500);
  root_.writeFileOfSize("var/log/system.log", 200);
  startDaemon();
  ProtocolClient client = connect();

  const json group = scan(client, {{"moduleName", "System"}, {"userName", "alice"}});

  EXPECT_EQ(group["moduleName"], "System");
  // 1000 + 24 + 100 + 50 + 300 + 500 + 200 = 2174: every file written above, each counted once.
  EXPECT_EQ(group["moduleSize"], 2174);
  EXPECT_TRUE(group["lastScanTimestamp"].is_number_float());
  struct Expected {
    const char* name;
    Sections sections;
  };
  // The home cache section is 1024 because it includes the com.example subfolder (1000) as well as
  // top.bin (24).
  for (const Expected& each : {
           Expected{"User log files",
                    {{host(container + "/Logs"), 50}, {home() + "/Library/Logs", 300}}},
           Expected{"User cache files",
                    {{host(container + "/Caches"), 100}, {home() + "/Library/Caches", 1024}}},
           Expected{"System cache files", {{host("Library/Caches"), 500}}},
           Expected{"System log files", {{host("var/log"), 200}}},
           Expected{"Applications localizations", {}},
           Expected{"MacOS localizations", {}},
       }) {
    const json subgroup = submodule(group, each.name);
    ASSERT_TRUE(subgroup.is_object()) << each.name;
    EXPECT_EQ(sections(subgroup), each.sections) << each.name;
  }
  // Six listed and six expected: the two localization submodules are present even when empty, and
  // no other submodule may appear.
  EXPECT_EQ(group["submodules"].size(), 6U);
}

TEST_F(LMRdCleaningTest, AScanOfLeftoversMeasuresTheUsersLeftovers) {
  root_.writeFileOfSize("Users/alice/Pictures/iPod Photo Cache/p.jpg", 70);
  root_.writeFileOfSize("Users/alice/.Trash/old.doc", 80);
  root_.writeFileOfSize("Users/alice/tmp/t.tmp", 90);
  root_.writeFileOfSize("private/tmp/g.tmp", 110);
  root_.writeFileOfSize("Users/alice/Library/Mail Downloads/m.pdf", 120);
  startDaemon();
  ProtocolClient client = connect();

  const json group = scan(client, {{"moduleName", "Leftovers"}, {"userName", "alice"}});

  const std::string mail = home() + "/Library/Mail Downloads";
  EXPECT_EQ(sections(submodule(group, "Photos cache and recently deleted")),
            (Sections{{home() + "/Pictures/iPod Photo Cache", 70}}));
  EXPECT_EQ(sections(submodule(group, "Trash Bin")), (Sections{{home() + "/.Trash", 80}}));
  EXPECT_EQ(sections(submodule(group, "Temporary files")),
            (Sections{{home() + "/tmp", 90}, {host("private/tmp"), 110}}));
  EXPECT_EQ(sections(submodule(group, "Mail attachments")), (Sections{{mail, 120}}));
  // The Mail Downloads folder is a section of two submodules and is counted in both.
  EXPECT_EQ(sections(submodule(group, "Deleted application leftovers")), (Sections{{mail, 120}}));
  // 70 + 80 + 90 + 110 + 120 = 470, plus the second count of the 120-byte mail folder gives 590.
  EXPECT_EQ(group["moduleSize"], 590);
}

TEST_F(LMRdCleaningTest, AScanOfDuplicatesListsEachSetOfEqualFilesBelowThePath) {
  root_.writeFile("Users/alice/Documents/report.txt", "the same content, twice");
  root_.writeFile("Users/alice/Documents/old/report.txt", "the same content, twice");
  // Same 23-byte size as the copies but different content, so it must form no set.
  root_.writeFile("Users/alice/Documents/other.txt", "different words, twice!");
  // Equal content, but outside the scanned path, so not a member.
  root_.writeFile("Users/bob/Documents/report.txt", "the same content, twice");
  startDaemon();
  ProtocolClient client = connect();

  const json group =
      scan(client,
           {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", home() + "/Documents"}});

  const json subgroup = submodule(group, "Duplicates");
  ASSERT_TRUE(subgroup.is_object()) << group;
  ASSERT_EQ(subgroup["sections"].size(), 1U) << subgroup;
  const json& set = subgroup["sections"][0];
  EXPECT_EQ(set["sectionName"], "report.txt");
  std::vector<std::string> members;
  for (const json& member : set["duplicates"]) {
    members.push_back(member["filePath"]);
    EXPECT_EQ(member["fileSize"], 23);
  }
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{home() + "/Documents/old/report.txt",
                                               home() + "/Documents/report.txt"}));
  // 46 = 23 × 2: both members of the set are counted, not only the one a purge would remove.
  EXPECT_EQ(group["moduleSize"], 46);
}

TEST_F(LMRdCleaningTest, AScanOfOneListedSubGroupScansOnlyThatOneForTheUser) {
  root_.addUser("bob");
  root_.writeFileOfSize("Users/alice/Library/Caches/a.bin", 10);
  root_.writeFileOfSize("Users/bob/Library/Caches/b.bin", 20);
  root_.writeFileOfSize("Users/alice/Library/Logs/a.log", 30);
  startDaemon();
  ProtocolClient client = connect();

  const json group = scan(client, {{"moduleName", "System"},
                                   {"userName", "bob"},
                                   {"submodules", {{{"submoduleName", "User cache files"}}}}});

  // Only the listed submodule comes back, and it measures bob's caches, not alice's caches or
  // logs.
  ASSERT_EQ(group["submodules"].size(), 1U) << group;
  EXPECT_EQ(sections(group["submodules"][0]), (Sections{{home("bob") + "/Library/Caches", 20}}));
  EXPECT_EQ(group["moduleSize"], 20);
}

// Each request that cannot be served is logged and answered with nothing, and the background
// scan it stopped starts again. Each is sent once the previous one has restarted it.
TEST_F(LMRdCleaningTest, RequestsThatCannotBeServedGetNoReplyAndRestartTheBackgroundScan) {
  startDaemon();
  ProtocolClient client = connect();
  // The first background scan must be running so that each failed request has one to stop.
  ASSERT_TRUE(waitForLogCount("scan initiator started", 1));

  struct Case {
    json message;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {request("scan", {{"moduleName", "NoSuchGroup"}}), "ScanGroupError: Invalid name"},
      {request("scan", {{"userName", "alice"}}), "ScanGroupError: Group name not found"},
      {request("scan",
               {{"moduleName", "System"}, {"submodules", {{{"submoduleName", "Nothing"}}}}}),
       "ScanGroupError: Invalid name"},
      {request("scan"), "Parameters not present"},
      {request("purge", {{"userName", "alice"}}), "Parameters not present"},
      {request("purge"), "Parameters not present"},
  };
  // Counts the background scan started at startup; each case must raise the count by one.
  std::size_t started = 1;
  for (const Case& each : cases) {
    const std::size_t loggedBefore = logCount(each.logged);
    ASSERT_TRUE(client.send(each.message));
    // The log count, not a reply, is the only sign the request was handled.
    EXPECT_TRUE(waitForLogCount(each.logged, loggedBefore + 1)) << each.message;
    EXPECT_TRUE(waitForLogCount("scan initiator started", ++started)) << each.message;
  }

  EXPECT_TRUE(messagesBeforeSentinel(client).empty());
  // One stop per case: each request stopped the background scan exactly once.
  EXPECT_EQ(logCount("scan initiator stop"), cases.size());
}

// The duplicate search reads both large files whole before it can look at the cancel again,
// which gives the cancel time to arrive while the scan runs.
TEST_F(LMRdCleaningTest, ACancelledScanSendsNoReplyStoresNothingAndRestartsTheBackgroundScan) {
  writeSparseFile("Users/alice/Documents/large/a.bin", largeFileSize);
  writeSparseFile("Users/alice/Documents/large/b.bin", largeFileSize);
  startDaemon();
  ProtocolClient client = connect();
  const std::string duplicate = home() + "/Documents/large/b.bin";

  ASSERT_TRUE(client.send(
      request("scan", {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", home()}})));
  // Sends the cancel only once the duplicate search has begun, so it lands while the scan runs.
  ASSERT_TRUE(daemon_.waitForLogLine("DuplicateSanitizer dirs:"));
  ASSERT_TRUE(client.send(request("cancelScan")));
  ASSERT_TRUE(daemon_.waitForLogLine("\"Scan operation cancelled. Be careful!\""));

  EXPECT_TRUE(messagesBeforeSentinel(client).empty());
  EXPECT_TRUE(daemon_.logged("\"Cancel scan operation\""));
  // 2 = the startup scan plus the one restarted after the cancel.
  EXPECT_TRUE(waitForLogCount("scan initiator started", 2));
  // Nothing stored: a purge of a member finds no scan that lists it and removes nothing.
  ASSERT_TRUE(client.send(request(
      "purge",
      {{"userName", "alice"},
       {"modules", {module("Duplicates", "Duplicates", {duplicate}, {{"path", home()}})}}})));
  const auto purged = receiveMethod(client, "purgeResults");
  ASSERT_TRUE(purged.has_value());
  // 0 bytes cleaned shows the cancelled scan left no stored result to merge.
  EXPECT_EQ((*purged)["parameters"]["modules"][0]["lastCleanedBytes"], 0);
  EXPECT_TRUE(root_.exists("Users/alice/Documents/large/b.bin"));
}

// A one-shot client (`echo ... | socat`) sends its requests and closes its sending side: the
// daemon answers what it read before closing the connection.
TEST_F(LMRdCleaningTest, AClientThatStopsSendingStillGetsTheRepliesToWhatItSent) {
  root_.writeFileOfSize("Users/alice/Library/Caches/top.bin", 24);
  startDaemon();
  ProtocolClient client = connect();

  // Both requests go out in one raw write, separated by newlines, as a piped one-shot client would
  // send them.
  ASSERT_TRUE(
      client.sendRaw(request("scan", {{"moduleName", "System"}, {"userName", "alice"}}).dump() +
                     "\n" + request("getCleaningHistory").dump() + "\n"));
  // Closes only the sending side, so replies can still be read.
  ASSERT_TRUE(client.shutdownSending());

  std::set<std::string> methods;
  // Reads until receive gives nothing, which ends the loop when the daemon closes the connection.
  while (const std::optional<json> reply = client.receive()) {
    methods.insert(reply->value("method", ""));
  }
  EXPECT_TRUE(methods.contains("scanResults"));
  EXPECT_TRUE(methods.contains("cleaningHistory"));
  EXPECT_TRUE(client.closedByPeer()) << "the daemon closes the connection once it has answered";
  EXPECT_TRUE(daemon_.running());
}

// The scan goes on when its client leaves: the result is stored (the next purge works on it),
// the reply is dropped and the daemon keeps serving.
TEST_F(LMRdCleaningTest, AScanWhoseClientLeavesIsStillStored) {
  writeSparseFile("Users/alice/Documents/large/a.bin", largeFileSize);
  writeSparseFile("Users/alice/Documents/large/b.bin", largeFileSize);
  startDaemon();
  const std::string duplicate = home() + "/Documents/large/b.bin";
  {
    ProtocolClient leaving = connect();
    ASSERT_TRUE(leaving.send(
        request("scan", {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", home()}})));
    // Waiting for this line makes sure the scan is under way before the client is destroyed at the
    // end of the block.
    ASSERT_TRUE(daemon_.waitForLogLine("DuplicateSanitizer dirs:"));
  }
  ProtocolClient client = connect();

  ASSERT_TRUE(client.send(request(
      "purge",
      {{"userName", "alice"},
       {"modules", {module("Duplicates", "Duplicates", {duplicate}, {{"path", home()}})}}})));

  const auto purged = receiveMethod(client, "purgeResults");
  ASSERT_TRUE(purged.has_value());
  // One copy's size is cleaned: b.bin goes and a.bin, the other member of the set, stays.
  EXPECT_EQ((*purged)["parameters"]["modules"][0]["lastCleanedBytes"], largeFileSize);
  EXPECT_FALSE(root_.exists("Users/alice/Documents/large/b.bin"));
  EXPECT_TRUE(root_.exists("Users/alice/Documents/large/a.bin"));
  EXPECT_TRUE(daemon_.running());
}

} // namespace
} // namespace lmr::test
