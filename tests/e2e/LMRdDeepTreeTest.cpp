// A user's tree far deeper than any path may name: every scan that walks it is answered, for
// the user itself and for root, and the daemon stays up for everyone.

#include "LMRdCleaningFixture.h"
#include "support/ClientOfUid.h"
#include "support/DeepTree.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lmr::test {
namespace {

using nlohmann::json;

// Past what walks calling themselves survive in the instrumented build (8,000 levels); the
// "deep chain scan" row of bench_hostile takes 100,000.
constexpr std::size_t kLevels = 20000;

class LMRdDeepTreeTest : public LMRdCleaningTest {
protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "acting as another uid needs root";
    }
    const passwd* entry = ::getpwuid(65534);
    if (entry == nullptr) {
      GTEST_SKIP() << "the host has no account of uid 65534";
    }
    name_ = entry->pw_name;
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    root_.addUser(name_);
    // The temporary root is made for its owner only; the peer must reach the socket.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }

  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(LMRdDeepTreeTest, EveryScanOfAChainTwentyThousandFoldersDeepIsAnswered) {
  const std::string caches = "Users/" + name_ + "/Library/Caches";
  root_.makeDirectories(caches + "/deep");
  ASSERT_EQ(::chown(host(caches + "/deep").c_str(), uid_, gid_), 0);
  const DeepTree tree(host(caches + "/deep"), kLevels, DeepTree::Shape::chain, uid_, gid_);
  startDaemon();
  ProtocolClient userClient = connectAsUid(daemon_.socketPath(), uid_, gid_);
  ASSERT_TRUE(userClient.connected());
  ProtocolClient rootClient = connect();
  const json userCaches = {{"moduleName", "System"},
                           {"userName", name_},
                           {"submodules", {{{"submoduleName", "User cache files"}}}}};
  const json bigFiles = {{"moduleName", "BigFiles"}, {"userName", name_}, {"path", home(name_)}};
  const json duplicates = {
      {"moduleName", "Duplicates"}, {"userName", name_}, {"path", home(name_)}};
  struct Scan {
    ProtocolClient* client;
    json parameters;
  };
  // The user may scan only what lies in its home; root scans the whole groups for it.
  const Scan scans[] = {
      {&userClient, userCaches},
      {&userClient, bigFiles},
      {&userClient, duplicates},
      {&rootClient, {{"moduleName", "System"}, {"userName", name_}}},
      {&rootClient, bigFiles},
      {&rootClient, duplicates},
      {&rootClient, {{"moduleName", "Applications"}, {"userName", name_}}},
  };
  for (const Scan& each : scans) {
    SCOPED_TRACE((each.client == &rootClient ? "root: " : "the user: ") + each.parameters.dump());
    const json group = scan(*each.client, each.parameters);

    EXPECT_EQ(group.value("moduleName", ""), each.parameters["moduleName"]) << group;
    if (each.parameters["moduleName"] == "System") {
      EXPECT_EQ(sections(submodule(group, "User cache files")),
                (std::map<std::string, std::uint64_t>{{home(name_) + "/Library/Caches", 3}}));
    }
  }
  EXPECT_TRUE(daemon_.running());
  shutdownDaemon();
}

} // namespace
} // namespace lmr::test
