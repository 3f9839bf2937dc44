#include "LMRdCleaningFixture.h"
#include "support/SocketsFifosAndDevices.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace lmr::test {
namespace {

using nlohmann::json;

class LMRdPurgeTest : public LMRdCleaningTest {
protected:
  // Sends the purge and gives the parameters of its reply, checking that the background results
  // come right after it.
  json purge(ProtocolClient& client, const json& parameters) {
    EXPECT_TRUE(client.send(request("purge", parameters)));
    const std::optional<json> reply = receiveMethod(client, "purgeResults");
    if (!reply) {
      return json::object();
    }
    const std::optional<json> next = client.receive();
    EXPECT_TRUE(next && (*next)["method"] == "backgroundScanResults")
        << (next ? next->dump() : client.error());
    return (*reply)["parameters"];
  }

  static json entry(const char* name, std::uint64_t last, std::uint64_t total) {
    return {{"moduleName", name}, {"lastCleanedBytes", last}, {"totalCleanedBytes", total}};
  }
};

// What a client chose from its scans goes: folders are emptied, the chosen duplicate is moved
// to the Trash of its owner; what it did not choose stays.
TEST_F(LMRdPurgeTest, APurgeRemovesWhatTheScansFoundAndTheClientChose) {
  root_.writeFileOfSize("Users/alice/Library/Caches/com.example/cache.db", 1000);
  root_.writeFileOfSize("Users/alice/Library/Logs/app.log", 300);
  root_.writeFileOfSize("Users/alice/.Trash/old.doc", 80);
  root_.writeFileOfSize("Users/alice/tmp/t.tmp", 90);
  root_.writeFileOfSize("private/tmp/shared.tmp", 110);
  root_.writeFile("Users/alice/Documents/report.txt", "the same content, twice");
  root_.writeFile("Users/alice/Documents/old/report.txt", "the same content, twice");
  startDaemon();
  ProtocolClient client = connect();
  ASSERT_TRUE(client.send(request("updatePreferences", {{"minTrashSizeToClean", 0}})));
  const std::string documents = home() + "/Documents";
  scan(client, {{"moduleName", "System"}, {"userName", "alice"}});
  scan(client, {{"moduleName", "Leftovers"}, {"userName", "alice"}});
  scan(client, {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", documents}});

  const json reply = purge(
      client,
      {{"userName", "alice"},
       {"modules",
        {{{"moduleName", "System"},
          {"submodules",
           {{{"submoduleName", "User cache files"}, {"sections", {home() + "/Library/Caches"}}},
            {{"submoduleName", "User log files"}, {"sections", {home() + "/Library/Logs"}}}}}},
         {{"moduleName", "Leftovers"},
          {"submodules",
           {{{"submoduleName", "Trash Bin"}, {"sections", {home() + "/.Trash"}}},
            {{"submoduleName", "Temporary files"}, {"sections", {home() + "/tmp"}}}}}},
         module("Duplicates", "Duplicates", {documents + "/old/report.txt"},
                {{"path", documents}})}}});

  EXPECT_EQ(reply, json({{"modules",
                          {entry("System", 1300, 1300), entry("Leftovers", 170, 170),
                           entry("Duplicates", 23, 23)}}}));
  for (const char* gone : {"Users/alice/Library/Caches/com.example",
                           "Users/alice/Library/Logs/app.log", "Users/alice/.Trash/old.doc",
                           "Users/alice/tmp/t.tmp", "Users/alice/Documents/old/report.txt"}) {
    EXPECT_FALSE(root_.exists(gone)) << gone;
  }
  for (const char* kept :
       {"Users/alice/Library/Caches", "Users/alice/Library/Logs", "private/tmp/shared.tmp",
        "Users/alice/Documents/report.txt", "var/root/.Trash/report.txt"}) {
    EXPECT_TRUE(root_.exists(kept)) << kept;
  }
}

// The shared temporary folder holds the live sockets of the desktop's X server and of tmux: a
// purge of the temporary files takes the files around them and leaves them reachable.
TEST_F(LMRdPurgeTest, APurgeOfTheTemporaryFilesLeavesLiveSocketsAndFifos) {
  root_.writeFileOfSize("private/tmp/shared.tmp", 110);
  root_.writeFileOfSize("private/tmp/.X11-unix/.stale", 10);
  root_.writeFileOfSize("private/tmp/tmux-501/old/log", 5);
  const auto x11 = listeningSocketAt(host("private/tmp/.X11-unix/X0"));
  const auto tmux = listeningSocketAt(host("private/tmp/tmux-501/default"));
  makeFifo(host("private/tmp/agent.fifo"));
  startDaemon();
  ProtocolClient client = connect();

  const json reply = purge(
      client,
      {{"userName", "alice"},
       {"modules", {module("Leftovers", "Temporary files", {host("tmp"), home() + "/tmp"})}}});

  EXPECT_EQ(reply["modules"], json::array({entry("Leftovers", 125, 125)}));
  for (const char* gone :
       {"private/tmp/shared.tmp", "private/tmp/.X11-unix/.stale", "private/tmp/tmux-501/old"}) {
    EXPECT_FALSE(root_.exists(gone)) << gone;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(host("private/tmp/agent.fifo")));
  for (const char* socket : {"private/tmp/.X11-unix/X0", "private/tmp/tmux-501/default"}) {
    const std::string path = host(socket);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const platform::UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << socket << " can no longer be reached";
  }
}

// The totals add up the purges of the group; the complete-clean time is set only by a complete
// purge and replied from then on.
TEST_F(LMRdPurgeTest, TotalsAccumulateAndTheCompleteFlagIsRepliedInItsThreeShapes) {
  startDaemon();
  ProtocolClient client = connect();
  struct Case {
    std::optional<bool> complete;
    std::uint64_t size;
    std::uint64_t total;
  };
  std::optional<double> completeTime;
  for (const Case& each : {Case{std::nullopt, 10, 10}, Case{true, 100, 110}, Case{false, 200, 310},
                           Case{std::nullopt, 50, 360}}) {
    root_.writeFileOfSize("Users/alice/Library/Caches/c" + std::to_string(each.size), each.size);
    json parameters = {
        {"userName", "alice"},
        {"modules", {module("System", "User cache files", {home() + "/Library/Caches"})}}};
    if (each.complete) {
      parameters["isCompletePurge"] = *each.complete;
    }

    const json reply = purge(client, parameters);

    EXPECT_EQ(reply["modules"], json::array({entry("System", each.size, each.total)}));
    if (each.complete) {
      EXPECT_EQ(reply["isCompleteClean"], *each.complete);
    } else {
      EXPECT_FALSE(reply.contains("isCompleteClean")) << reply;
    }
    if (each.complete == true) {
      ASSERT_TRUE(reply["lastCompleteCleanTimestamp"].is_number()) << reply;
      completeTime = reply["lastCompleteCleanTimestamp"].get<double>();
    } else if (completeTime) {
      EXPECT_EQ(reply["lastCompleteCleanTimestamp"], *completeTime);
    } else {
      EXPECT_FALSE(reply.contains("lastCompleteCleanTimestamp")) << reply;
    }
  }
}

// A cleaner removes only what it found: a key that names a file outside the scanned duplicate
// sets, or a folder that is not one of the cleaner's own, is left alone.
TEST_F(LMRdPurgeTest, AKeyThatWasNeverFoundLeavesItsFileInPlace) {
  root_.writeFile("Users/alice/Documents/report.txt", "the same content, twice");
  root_.writeFile("Users/alice/Documents/old/report.txt", "the same content, twice");
  root_.writeFile("Users/alice/Documents/unique.txt", "only once");
  root_.writeFileOfSize("var/log/system.log", 200);
  startDaemon();
  ProtocolClient client = connect();
  const std::string documents = home() + "/Documents";
  scan(client, {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", documents}});

  const json reply = purge(
      client,
      {{"userName", "alice"},
       {"modules",
        {module("Duplicates", "Duplicates", {documents + "/unique.txt"}, {{"path", documents}}),
         module("System", "User cache files", {documents + "/old"}),
         module("Leftovers", "Temporary files", {host("var/log")})}}});

  EXPECT_EQ(reply["modules"], json::array({entry("Duplicates", 0, 0), entry("System", 0, 0),
                                           entry("Leftovers", 0, 0)}));
  for (const char* kept :
       {"Users/alice/Documents/unique.txt", "Users/alice/Documents/old/report.txt",
        "Users/alice/Documents/report.txt", "var/log/system.log"}) {
    EXPECT_TRUE(root_.exists(kept)) << kept;
  }
}

// A purge works on the last scan of its own user: bob's newer scan, which lists his files, is
// not what alice's purge merges.
TEST_F(LMRdPurgeTest, AnotherUsersScanIsNeverMergedIntoAPurge) {
  root_.addUser("bob");
  root_.writeFile("Users/bob/Documents/report.txt", "the same content, twice");
  root_.writeFile("Users/bob/Documents/old/report.txt", "the same content, twice");
  startDaemon();
  ProtocolClient client = connect();
  const std::string documents = home("bob") + "/Documents";
  const json bobsScan =
      scan(client, {{"moduleName", "Duplicates"}, {"userName", "bob"}, {"path", documents}});
  ASSERT_EQ(submodule(bobsScan, "Duplicates")["sections"].size(), 1U) << bobsScan;
  const json module = LMRdCleaningTest::module(
      "Duplicates", "Duplicates", {documents + "/old/report.txt"}, {{"path", documents}});

  const json forAlice = purge(client, {{"userName", "alice"}, {"modules", {module}}});

  EXPECT_EQ(forAlice["modules"], json::array({entry("Duplicates", 0, 0)}));
  EXPECT_TRUE(root_.exists("Users/bob/Documents/old/report.txt"));

  const json forBob = purge(client, {{"userName", "bob"}, {"modules", {module}}});

  EXPECT_EQ(forBob["modules"], json::array({entry("Duplicates", 23, 23)}));
  EXPECT_FALSE(root_.exists("Users/bob/Documents/old/report.txt"));
}

// A stored scan may be days old: a copy rewritten since (same size, new content) is no duplicate
// any more, and a purge that would delete it for good leaves it, counts nothing and says why.
TEST_F(LMRdPurgeTest, ACopyRewrittenSinceTheScanIsLeftInPlace) {
  constexpr std::uint64_t size = 2'000'000;
  const std::string copy = "Users/alice/Documents/old/report.bin";
  root_.writeFileOfSize("Users/alice/Documents/report.bin", size);
  root_.writeFileOfSize(copy, size);
  startDaemon();
  ProtocolClient client = connect();
  ASSERT_TRUE(client.send(request("updatePreferences", {{"shouldMoveDeletedToTrash", false}})));
  const std::string documents = home() + "/Documents";
  const json scanned =
      scan(client, {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", documents}});
  ASSERT_EQ(submodule(scanned, "Duplicates")["sections"].size(), 1U) << scanned;
  const std::string rewritten(size, 'y');
  root_.writeFile(copy, rewritten);

  const json reply = purge(
      client,
      {{"userName", "alice"},
       {"modules", {module("Duplicates", "Duplicates", {host(copy)}, {{"path", documents}})}}});

  EXPECT_EQ(reply["modules"], json::array({entry("Duplicates", 0, 0)}));
  std::string kept(size + 1, '\0');
  std::ifstream file(host(copy), std::ios::binary);
  file.read(kept.data(), static_cast<std::streamsize>(kept.size()));
  kept.resize(static_cast<std::size_t>(file.gcount()));
  EXPECT_TRUE(kept == rewritten);
  EXPECT_TRUE(daemon_.waitForLogLine("Can't remove " + host(copy) +
                                     ": its content is no longer what was found"));
}

// A module that cannot be built is logged and skipped; the reply covers the others, even when
// there are none.
TEST_F(LMRdPurgeTest, ModulesThatCannotBeBuiltAreSkippedAndTheOthersAnswered) {
  root_.writeFileOfSize("Users/alice/Library/Mail Downloads/m.pdf", 120);
  startDaemon();
  ProtocolClient client = connect();
  struct Case {
    json modules;
    json entries;
  };
  for (const Case& each :
       {Case{json::array(), json::array()},
        Case{{module("Leftovers", "Mail attachments", {home() + "/Library/Mail Downloads"}),
              {{"moduleName", "NoSuchGroup"}},
              42},
             {entry("Leftovers", 120, 120)}}}) {
    const json reply = purge(client, {{"userName", "alice"}, {"modules", each.modules}});
    EXPECT_EQ(reply, json({{"modules", each.entries}}));
  }
  shutdownDaemon();
  EXPECT_TRUE(daemon_.logged("ScanGroupError: Invalid name"));
  EXPECT_TRUE(daemon_.logged("ScanGroupError: Invalid parameter"));
}

// A purge goes on when its client leaves: the files go and the daemon keeps serving.
TEST_F(LMRdPurgeTest, APurgeWhoseClientLeavesStillRuns) {
  root_.writeFileOfSize("Users/alice/Library/Caches/cache.db", 1000);
  startDaemon();
  {
    ProtocolClient leaving = connect();
    ASSERT_TRUE(leaving.send(request(
        "purge",
        {{"userName", "alice"},
         {"modules", {module("System", "User cache files", {home() + "/Library/Caches"})}}})));
    ASSERT_TRUE(daemon_.waitForLogLine("Purge requested:"));
  }
  ProtocolClient client = connect();

  const json group = scan(client, {{"moduleName", "System"},
                                   {"userName", "alice"},
                                   {"submodules", {{{"submoduleName", "User cache files"}}}}});

  EXPECT_EQ(group["moduleSize"], 0);
  EXPECT_FALSE(root_.exists("Users/alice/Library/Caches/cache.db"));
}

} // namespace
} // namespace lmr::test
