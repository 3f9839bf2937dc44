// A user's own tree far deeper than a walk or a removal that calls itself per level survives:
// the daemon scans and purges it for that user, answers, and stays up for everyone.

#include "LMRdCleaningFixture.h"
#include "support/ClientOfUid.h"
#include "support/FolderChain.h"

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

} // namespace
} // namespace lmr::test
