// A user's own tree far deeper than a walk or a removal that calls itself per level survives:
// the daemon scans and purges it for that user, and for root, answers, and stays up for
// everyone.

#include "LMRdCleaningFixture.h"
#include "support/ClientOfUid.h"
#include "support/DeepTree.h"
#include "support/FolderChain.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lmr::test {
namespace {

using nlohmann::json;

// Past the depth where the daemon's stack ran out when it removed a folder by calling itself once
// per level: some 6,500 levels with the sanitizers this suite is built with, 25,000 without.
// Deeper would be slow: removing each level on a disk's file system waits for its journal.
constexpr int kDeepChain = 12000;
// Past what walks calling themselves survive in the instrumented build (8,000 levels); the
// "deep chain scan" row of bench_hostile takes 100,000.
constexpr std::size_t kScannedChain = 20000;

class LMRdDeepTreesTest : public LMRdCleaningTest {
protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "acting as another uid needs root";
    }
    const passwd* entry = ::getpwuid(65534);
    if (entry == nullptr) {
      GTEST_SKIP() << "the host has no account of uid 65534";
    }
    user = entry->pw_name;
    gid = entry->pw_gid;
    root_.addUser(user);
    ASSERT_EQ(::chown(home(user).c_str(), 65534, gid), 0);
    ASSERT_EQ(::chown((home(user) + "/Library").c_str(), 65534, gid), 0);
    ASSERT_EQ(::chown((home(user) + "/Library/Caches").c_str(), 65534, gid), 0);
    // The temporary root is made for its owner only; the peer must reach the socket.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }

  void TearDown() override {
    LMRdCleaningTest::TearDown();
    // What the daemon left of the chain, which the root's own removal could not take.
    if (!user.empty()) {
      removeFolderChain(home(user) + "/Library/Caches/chain");
    }
  }

  std::string user;
  gid_t gid = 0;
};

TEST_F(LMRdDeepTreesTest, AUsersOwnDeepChainIsScannedAndPurgedForIt) {
  const std::string caches = home(user) + "/Library/Caches";
  root_.writeFileOfSize("Users/" + user + "/Library/Caches/chain/top.bin", 10);
  ASSERT_EQ(::chown((caches + "/chain").c_str(), 65534, gid), 0);
  ASSERT_EQ(::chown((caches + "/chain/top.bin").c_str(), 65534, gid), 0);
  makeFolderChain(caches + "/chain", kDeepChain, 65534, gid);
  startDaemon();
  ProtocolClient client = connectAsUid(daemon_.socketPath(), 65534, gid);
  ASSERT_TRUE(client.connected());

  const json scanned = scan(client, {{"moduleName", "System"},
                                     {"userName", user},
                                     {"submodules", {{{"submoduleName", "User cache files"}}}}});
  EXPECT_EQ(sections(submodule(scanned, "User cache files")),
            (std::map<std::string, std::uint64_t>{{caches, 10}}));
  ASSERT_TRUE(client.send(
      request("purge", {{"userName", user},
                        {"modules", {module("System", "User cache files", {caches})}}})));
  std::optional<json> purged;
  while (!purged || (*purged)["method"] != "purgeResults") {
    purged = client.receive(std::chrono::minutes(2));
    if (!purged) {
      break;
    }
  }

  ASSERT_TRUE(purged.has_value());
  EXPECT_EQ((*purged)["parameters"]["modules"][0]["lastCleanedBytes"], 10);
  EXPECT_FALSE(root_.exists("Users/" + user + "/Library/Caches/chain"));
  EXPECT_TRUE(daemon_.running());
  EXPECT_EQ(messagesBeforeSentinel(client).size(), 0U);
}

TEST_F(LMRdDeepTreesTest, EveryScanOfAChainTwentyThousandFoldersDeepIsAnswered) {
  const std::string caches = "Users/" + user + "/Library/Caches";
  root_.makeDirectories(caches + "/deep");
  ASSERT_EQ(::chown(host(caches + "/deep").c_str(), 65534, gid), 0);
  const DeepTree tree(host(caches + "/deep"), kScannedChain, DeepTree::Shape::chain, 65534, gid);
  startDaemon();
  ProtocolClient userClient = connectAsUid(daemon_.socketPath(), 65534, gid);
  ASSERT_TRUE(userClient.connected());
  ProtocolClient rootClient = connect();
  const json userCaches = {{"moduleName", "System"},
                           {"userName", user},
                           {"submodules", {{{"submoduleName", "User cache files"}}}}};
  const json bigFiles = {{"moduleName", "BigFiles"}, {"userName", user}, {"path", home(user)}};
  const json duplicates = {{"moduleName", "Duplicates"}, {"userName", user}, {"path", home(user)}};
  struct Scan {
    ProtocolClient* client;
    json parameters;
  };
  // The user may scan only what lies in its home; root scans the whole groups for it.
  const Scan scans[] = {
      {&userClient, userCaches},
      {&userClient, bigFiles},
      {&userClient, duplicates},
      {&rootClient, {{"moduleName", "System"}, {"userName", user}}},
      {&rootClient, bigFiles},
      {&rootClient, duplicates},
      {&rootClient, {{"moduleName", "Applications"}, {"userName", user}}},
  };
  for (const Scan& each : scans) {
    SCOPED_TRACE((each.client == &rootClient ? "root: " : "the user: ") + each.parameters.dump());
    const json group = scan(*each.client, each.parameters);

    EXPECT_EQ(group.value("moduleName", ""), each.parameters["moduleName"]) << group;
    if (each.parameters["moduleName"] == "System") {
      EXPECT_EQ(sections(submodule(group, "User cache files")),
                (std::map<std::string, std::uint64_t>{{home(user) + "/Library/Caches", 3}}));
    }
  }
  EXPECT_TRUE(daemon_.running());
  shutdownDaemon();
}

// Root's Duplicates scan of a chain far deeper than a path may name, with an equal file every
// 1,000 levels: the copies are read through the folders of the chain, whatever their depth and
// however many are read at once, so each scan offers all of them in one set.
TEST_F(LMRdCleaningTest, EveryCopyDeepInAChainIsOfferedByEachDuplicatesScan) {
  constexpr int kCopyEvery = 1000;
  constexpr int kCopies = 20;
  const std::string documents = home() + "/Documents";
  root_.makeDirectories("Users/alice/Documents/chain");
  const std::string content(500, 'c');
  // The copies by path, each named by its level (the paths are too long to show).
  std::map<std::string, int> copies;
  std::set<int> levels;
  std::string path = documents + "/chain";
  for (int level = 1; level <= kCopyEvery * kCopies; ++level) {
    path += "/d";
    if (level % kCopyEvery == 0) {
      copies.emplace(path + "/copy.bin", level);
      levels.insert(level);
    }
  }
  makeFolderChain(documents + "/chain", kCopyEvery * kCopies, static_cast<uid_t>(-1),
                  static_cast<gid_t>(-1), [&](int folder, int level) {
                    if (level == 0 || level % kCopyEvery != 0) {
                      return;
                    }
                    const int file = ::openat(folder, "copy.bin",
                                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                    ASSERT_GE(file, 0);
                    EXPECT_EQ(::write(file, content.data(), content.size()),
                              static_cast<ssize_t>(content.size()));
                    ::close(file);
                  });
  struct ChainRemoval {
    std::string top;
    ~ChainRemoval() {
      EXPECT_TRUE(removeFolderChain(top, [](int folder) { ::unlinkat(folder, "copy.bin", 0); }));
    }
  } const removal{documents + "/chain"};
  startDaemon();
  // As a service starts by default: fewer descriptors than the chain has levels.
  ASSERT_TRUE(daemon_.limitOpenFiles(1024));
  ProtocolClient client = connect();

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("scan " + std::to_string(round));
    const json group =
        scan(client, {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", documents}});

    // Each set as the levels of its members (-1 for anything else).
    std::vector<std::set<int>> sets;
    for (const json& section : submodule(group, "Duplicates").value("sections", json::array())) {
      std::set<int> members;
      for (const json& member : section["duplicates"]) {
        const auto copy = copies.find(member.value("filePath", ""));
        members.insert(copy == copies.end() ? -1 : copy->second);
      }
      sets.push_back(std::move(members));
    }
    EXPECT_EQ(sets, std::vector<std::set<int>>{levels});
  }
}

} // namespace
} // namespace lmr::test
