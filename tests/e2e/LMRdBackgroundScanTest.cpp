#include "LMRdCleaningFixture.h"

#include "platform/URL.h"

namespace lmr::test {
namespace {

using nlohmann::json;

const std::vector<std::string> backgroundGroups = {"System", "Leftovers", "Applications",
                                                   "Duplicates"};

std::vector<std::string> moduleNames(const json& message) {
  std::vector<std::string> names;
  for (const json& group : message["parameters"]["modules"]) {
    names.push_back(group["moduleName"]);
  }
  return names;
}

// Whether the group entry comes from a scan that ended after `time`.
bool scannedAfter(const json& group, double time) {
  return group["lastScanTimestamp"].is_number() && group["lastScanTimestamp"].get<double>() > time;
}

// How the daemon's first background run ended, as its log says: "cancelled", "finished", or ""
// while it has not ended.
std::string firstRunEnd(const DaemonProcess& daemon) {
  for (const std::string& line : daemon.logMessages()) {
    for (const char* end : {"cancelled", "finished"}) {
      if (line.find("\"background scan " + std::string(end) + "\"") != std::string::npos) {
        return end;
      }
    }
  }
  return "";
}

// alice is at the console; her caches are what the background scan finds in System.
class LMRdBackgroundScanTest : public LMRdCleaningTest {
protected:
  LMRdBackgroundScanTest() {
    root_.writeFileOfSize("Users/alice/Library/Caches/cache.db", 1000);
    root_.writeFileOfSize("Users/alice/Library/Logs/app.log", 300);
  }

  // Starts the daemon and waits until its first background run has ended and pushed what it
  // had to: the sentinel's reply passes the store and dataSyncQueue after that push was taken.
  void startDaemonAfterItsFirstBackgroundScan() {
    startDaemon();
    ASSERT_TRUE(daemon_.waitForLogLine("\"background scan finished\""));
    ProtocolClient settle = connect();
    methodsBeforeHistory(settle);
  }

  ScopedEnvironment console_{consoleUserVariable, "alice"};
};

// The first run of a fresh daemon begins before any client can be there. Large equal files keep
// that run in its duplicate search while the client stops it with a scan; the scan's reply
// starts the background scan again, at once since no run has finished, and the client sees that
// whole run: four pushes, each adding the next group in order.
TEST_F(LMRdBackgroundScanTest, AFreshDaemonRunsTheBackgroundScanAndPushesFourResultsInOrder) {
  writeSparseFile("Users/alice/Documents/large/a.bin", 1ULL << 30);
  writeSparseFile("Users/alice/Documents/large/b.bin", 1ULL << 30);
  startDaemon();
  // The client's scan must find the first run going, not about to start (a run stopped before it
  // starts says nothing).
  ASSERT_TRUE(daemon_.waitForLogLine("\"background scan started\""));
  ProtocolClient client = connect();
  // The next run leaves the large files out, so that it ends soon.
  ASSERT_TRUE(
      client.send(request("updatePreferences", {{"excludeFromDuplicatesSearch", {"large"}}})));
  const json memory = scan(client, {{"moduleName", "Memory"}});
  const double restarted = memory["lastScanTimestamp"];

  // The restarted run may have finished already; the log keeps the order of the runs' ends.
  ASSERT_TRUE(daemon_.waitForLogLine("\"background scan finished\""));
  ASSERT_EQ(firstRunEnd(daemon_), "cancelled")
      << "the first run ended before the client stopped it";
  std::vector<json> pushes;
  for (const json& message : messagesBeforeSentinel(client)) {
    if (message["method"] == "backgroundScanResults" &&
        scannedAfter(message["parameters"]["modules"][0], restarted)) {
      pushes.push_back(message);
    }
  }
  // A push already on its way when the sentinel was answered comes after it.
  while (pushes.size() < 4) {
    const auto late = receiveMethod(client, "backgroundScanResults");
    ASSERT_TRUE(late.has_value());
    pushes.push_back(*late);
  }

  ASSERT_EQ(pushes.size(), 4U);
  for (std::size_t push = 0; push < pushes.size(); ++push) {
    EXPECT_EQ(moduleNames(pushes[push]), backgroundGroups);
    const json& modules = pushes[push]["parameters"]["modules"];
    for (std::size_t group = 0; group < backgroundGroups.size(); ++group) {
      EXPECT_EQ(scannedAfter(modules[group], restarted), group <= push)
          << "push " << push << ", " << backgroundGroups[group];
    }
  }
  const json system = pushes[0]["parameters"]["modules"][0];
  EXPECT_EQ(sections(submodule(system, "User cache files")),
            (std::map<std::string, std::uint64_t>{{home() + "/Library/Caches", 1000}}));
}

// The results are the console user's last scans less what she purged since; another user's
// scan changes nothing in them.
TEST_F(LMRdBackgroundScanTest, TheResultsAreTheConsoleUsersScansLessHerLaterPurges) {
  root_.addUser("bob");
  startDaemonAfterItsFirstBackgroundScan();
  ProtocolClient client = connect();
  const json scanned = scan(client, {{"moduleName", "System"}, {"userName", "alice"}});
  scan(client, {{"moduleName", "System"}, {"userName", "bob"}});

  ASSERT_TRUE(client.send(request(
      "purge",
      {{"userName", "alice"},
       {"modules", {module("System", "User cache files", {home() + "/Library/Caches"})}}})));
  ASSERT_TRUE(receiveMethod(client, "purgeResults").has_value());
  const std::optional<json> results = client.receive();

  ASSERT_TRUE(results.has_value()) << client.error();
  ASSERT_EQ((*results)["method"], "backgroundScanResults");
  EXPECT_EQ(moduleNames(*results), backgroundGroups);
  const json& modules = (*results)["parameters"]["modules"];
  const json& system = modules[0];
  EXPECT_EQ(system["lastScanTimestamp"], scanned["lastScanTimestamp"]);
  EXPECT_EQ(system["moduleSize"], scanned["moduleSize"]);
  EXPECT_TRUE(sections(submodule(system, "User cache files")).empty()) << system;
  EXPECT_EQ(sections(submodule(system, "User log files")),
            (std::map<std::string, std::uint64_t>{{home() + "/Library/Logs", 300}}));
  for (std::size_t group = 1; group < modules.size(); ++group) {
    EXPECT_TRUE(modules[group]["lastScanTimestamp"].is_number()) << modules[group];
  }

  ASSERT_TRUE(client.send(request("getBackgroundScanResults", {{"ignored", true}})));
  const auto answer = receiveMethod(client, "backgroundScanResults");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, *results);
}

// On Linux a file name is bytes. A duplicate named "b\xff.txt" goes in every reply and push made
// of the stored background result or of a scan as its file URL string, which a purge takes back
// to that very file; a name spelled with a literal "%FF" stays a plain path of its own.
TEST_F(LMRdBackgroundScanTest, AFileNameThatIsNotUTF8IsRepliedStoredAndPurgedAsItsOwnFile) {
  const std::string documents = home() + "/Documents";
  root_.writeFile("Users/alice/Documents/a.txt", "the same content, twice");
  root_.writeFile("Users/alice/Documents/b\xff.txt", "the same content, twice");
  root_.writeFile("Users/alice/Documents/b%FF.txt", "another content, twice");
  root_.writeFile("Users/alice/Documents/c.txt", "another content, twice");
  const std::string encoded = URL::fileURL(documents + "/b\xff.txt").absoluteString();
  std::vector<std::string> expected = {documents + "/a.txt", documents + "/b%FF.txt",
                                       documents + "/c.txt", encoded};
  std::sort(expected.begin(), expected.end());
  // The members of the duplicate sets of a Duplicates group that lie in the Documents folder.
  const auto members = [&](const json& group) {
    std::vector<std::string> paths;
    const json duplicates = submodule(group, "Duplicates");
    for (const json& set : duplicates["sections"]) {
      for (const json& member : set["duplicates"]) {
        const std::string path = member["filePath"];
        if (path.find("/Documents/") != std::string::npos) {
          paths.push_back(path);
        }
      }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  };

  startDaemonAfterItsFirstBackgroundScan();
  ProtocolClient client = connect();
  ASSERT_TRUE(client.send(request("getBackgroundScanResults", {{"ignored", true}})));
  const std::optional<json> stored = receiveMethod(client, "backgroundScanResults");
  ASSERT_TRUE(stored.has_value());
  const json& modules = (*stored)["parameters"]["modules"];
  ASSERT_EQ(moduleNames(*stored), backgroundGroups);
  EXPECT_EQ(members(modules[3]), expected) << modules[3];

  const json scanned =
      scan(client, {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", documents}});
  EXPECT_EQ(members(scanned), expected) << scanned;

  ASSERT_TRUE(client.send(request(
      "purge",
      {{"userName", "alice"},
       {"modules", {module("Duplicates", "Duplicates", {encoded}, {{"path", documents}})}}})));
  const std::optional<json> purged = receiveMethod(client, "purgeResults");
  ASSERT_TRUE(purged.has_value());
  EXPECT_EQ((*purged)["parameters"]["modules"][0]["lastCleanedBytes"], 23);
  EXPECT_FALSE(root_.exists("Users/alice/Documents/b\xff.txt"));
  for (const char* kept : {"Users/alice/Documents/a.txt", "Users/alice/Documents/b%FF.txt",
                           "Users/alice/Documents/c.txt"}) {
    EXPECT_TRUE(root_.exists(kept)) << kept;
  }
}

// Without anyone at the console no background scan runs and the results are four placeholders,
// whatever was scanned for whom.
TEST_F(LMRdCleaningTest, WithoutAConsoleUserTheBackgroundResultsArePlaceholders) {
  root_.writeFileOfSize("Users/alice/Library/Caches/cache.db", 1000);
  startDaemon();
  ProtocolClient client = connect();
  scan(client, {{"moduleName", "System"}, {"userName", "alice"}});

  ASSERT_TRUE(client.send(request("getBackgroundScanResults")));
  const auto answer = receiveMethod(client, "backgroundScanResults");

  ASSERT_TRUE(answer.has_value());
  json expected = json::array();
  for (const std::string& name : backgroundGroups) {
    expected.push_back({{"moduleName", name},
                        {"moduleSize", 0},
                        {"lastScanTimestamp", nullptr},
                        {"submodules", json::array()}});
  }
  EXPECT_EQ(*answer,
            json({{"method", "backgroundScanResults"}, {"parameters", {{"modules", expected}}}}));
  EXPECT_TRUE(daemon_.waitForLogLine("Can not perform background scan: preferences:"));
  EXPECT_FALSE(daemon_.logged("\"background scan started\""));
}

} // namespace
} // namespace lmr::test
