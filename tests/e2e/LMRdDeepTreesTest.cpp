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

#include <ctime>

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

// The user's Documents holding "chain", a chain of root's folders "d" far deeper than a path may
// name, with a file "deep.bin" (anyone may read it) at some of its levels; the daemon is given
// the descriptors a service gets by default, fewer than the chain has levels.
class LMRdDeepFilesTest : public LMRdDeepTreesTest {
protected:
  static constexpr const char* kDeepFile = "deep.bin";
  static constexpr std::time_t kDay = 86'400;

  ~LMRdDeepFilesTest() override {
    EXPECT_TRUE(removeFolderChain(chain(), [](int folder) { ::unlinkat(folder, kDeepFile, 0); }));
  }

  std::string documents() const { return home(user) + "/Documents"; }
  std::string chain() const { return documents() + "/chain"; }
  // The path of the file at `level` of the chain.
  std::string fileAt(int level) const {
    std::string path = chain();
    for (int each = 0; each < level; ++each) {
      path += "/d";
    }
    return path + "/" + kDeepFile;
  }

  // The chain, `depth` deep, with a file of `size` bytes (sparse, last read 40 days ago) at each
  // level a multiple of `every`.
  void makeChain(int depth, int every, std::uint64_t size) {
    root_.makeDirectories("Users/" + user + "/Documents/chain");
    makeFolderChain(chain(), depth, static_cast<uid_t>(-1), static_cast<gid_t>(-1),
                    [&](int folder, int level) {
                      if (level != 0 && level % every == 0) {
                        writeSparseFileIn(folder, kDeepFile, size);
                      }
                    });
  }
  static void writeSparseFileIn(int folder, const char* name, std::uint64_t size) {
    const int file = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    EXPECT_EQ(::ftruncate(file, static_cast<off_t>(size)), 0);
    const timespec times[2] = {{std::time(nullptr) - 40 * kDay, 0}, {0, UTIME_OMIT}};
    EXPECT_EQ(::futimens(file, times), 0);
    ::close(file);
  }
  bool deepFileLeft(int depth) const {
    bool left = false;
    EXPECT_EQ(
        folderChainDepth(chain(),
                         [&](int bottom) { left = ::faccessat(bottom, kDeepFile, F_OK, 0) == 0; }),
        depth);
    return left;
  }

  // The folder at `level` of the chain (0: the chain itself), opened; -1 when it cannot be.
  int openChainLevel(int level) const {
    int folder = ::open(chain().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (int each = 0; each < level && folder >= 0; ++each) {
      const int below = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(folder);
      folder = below;
    }
    return folder;
  }

  void startDaemonWithServiceDescriptors() {
    startDaemon();
    ASSERT_TRUE(daemon_.limitOpenFiles(1024));
  }
};

// Duplicates scans of the chain with an equal file every 1,000 levels: the copies are read through
// the folders of the chain, whatever their depth and however many are read at once, so each scan
// offers all of them in one set, to root and to the user alike; once a folder on the way is
// closed to the user, the user is offered only the copies above it, and root still all of them.
TEST_F(LMRdDeepFilesTest, EveryCopyDeepInAChainIsOfferedByEachDuplicatesScan) {
  constexpr int kCopyEvery = 1000;
  constexpr int kCopies = 20;
  makeChain(kCopyEvery * kCopies, kCopyEvery, 500);
  // The copies by path, each named by its level (the paths are too long to show).
  std::map<std::string, int> copies;
  std::set<int> levels;
  for (int level = kCopyEvery; level <= kCopyEvery * kCopies; level += kCopyEvery) {
    copies.emplace(fileAt(level), level);
    levels.insert(level);
  }
  startDaemonWithServiceDescriptors();
  ProtocolClient rootClient = connect();
  ProtocolClient userClient = connectAsUid(daemon_.socketPath(), 65534, gid);
  ASSERT_TRUE(userClient.connected());
  // Each set a scan offers, as the levels of its members (-1 for anything else).
  const auto offeredSets = [&](ProtocolClient& client) {
    const json group =
        scan(client, {{"moduleName", "Duplicates"}, {"userName", user}, {"path", documents()}});
    std::vector<std::set<int>> sets;
    for (const json& section : submodule(group, "Duplicates").value("sections", json::array())) {
      std::set<int> members;
      for (const json& member : section["duplicates"]) {
        const auto copy = copies.find(member.value("filePath", ""));
        members.insert(copy == copies.end() ? -1 : copy->second);
      }
      sets.push_back(std::move(members));
    }
    return sets;
  };

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("scan " + std::to_string(round));
    EXPECT_EQ(offeredSets(rootClient), std::vector<std::set<int>>{levels});
    EXPECT_EQ(offeredSets(userClient), std::vector<std::set<int>>{levels});
  }

  constexpr int kClosedLevel = 10500;
  std::set<int> aboveTheClosedFolder;
  for (const int level : levels) {
    if (level < kClosedLevel) {
      aboveTheClosedFolder.insert(level);
    }
  }
  // Root's folder at that level, which only root may search from now on.
  const int parent = openChainLevel(kClosedLevel - 1);
  ASSERT_GE(parent, 0);
  EXPECT_EQ(::fchmodat(parent, "d", 0700, 0), 0);
  ::close(parent);
  EXPECT_EQ(offeredSets(rootClient), std::vector<std::set<int>>{levels});
  EXPECT_EQ(offeredSets(userClient), std::vector<std::set<int>>{aboveTheClosedFolder});
}

// A file found at the bottom of the chain is removed by the purge of what found it, through the
// folders of the chain: a big file, and a duplicate of a copy beside the chain.
TEST_F(LMRdDeepFilesTest, AFileFoundAtTheBottomOfADeepChainIsPurged) {
  // Past what one call's path may name, and past the descriptors the daemon has.
  constexpr int kDepth = 3000;
  struct Case {
    const char* group;
    std::uint64_t size;
    bool copyBesideTheChain;
  };
  const Case cases[] = {
      {"BigFiles", 60'000'000, false},
      {"Duplicates", 500, true},
  };
  makeChain(kDepth, kDepth, 0);
  startDaemonWithServiceDescriptors();
  ProtocolClient client = connect();
  const std::string deep = fileAt(kDepth);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    folderChainDepth(chain(), [&](int bottom) { writeSparseFileIn(bottom, kDeepFile, c.size); });
    if (c.copyBesideTheChain) {
      const int folder = ::open(documents().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      writeSparseFileIn(folder, "copy.bin", c.size);
      ::close(folder);
    }
    const json group =
        scan(client, {{"moduleName", c.group}, {"userName", user}, {"path", documents()}});
    ASSERT_NE(group.dump().find(deep), std::string::npos) << "the scan did not find it";

    ASSERT_TRUE(client.send(request(
        "purge", {{"userName", user},
                  {"modules", {module(c.group, c.group, {deep}, {{"path", documents()}})}}})));
    const std::optional<json> reply = receiveMethod(client, "purgeResults");

    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["parameters"]["modules"][0]["lastCleanedBytes"], c.size);
    EXPECT_FALSE(deepFileLeft(kDepth));
  }
  EXPECT_TRUE(root_.exists("Users/" + user + "/Documents/copy.bin"));
}

} // namespace
} // namespace lmr::test
