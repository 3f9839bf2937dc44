#include "LMRdCleaningFixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>

namespace lmr::test {
namespace {

using nlohmann::json;

constexpr std::uint64_t kBig = 60'000'000; // above the default minimum of 52,422,800 bytes
constexpr std::time_t kDay = 86'400;

class LMRdBigFilesTest : public LMRdCleaningTest {
protected:
  // A sparse file of `size` bytes last read `daysAgo` days ago.
  void writeFileLastReadAgo(const std::string& relative, std::uint64_t size, std::time_t daysAgo) {
    writeSparseFile(relative, size);
    const std::time_t read = std::time(nullptr) - daysAgo * kDay;
    const timespec times[2] = {{read, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, host(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
};

// A scan lists the big files of the path not read for 30 days (the default preferences); the
// daemon keeps them in its store, so that after a restart a purge removes the chosen one and
// refuses a key the scan never found.
TEST_F(LMRdBigFilesTest, AScanListsOldBigFilesAndAPurgeAfterARestartRemovesOnlyAFoundOne) {
  const std::string documents = home() + "/Documents";
  writeFileLastReadAgo("Users/alice/Documents/old.mov", kBig, 40);
  writeFileLastReadAgo("Users/alice/Documents/recent.mov", kBig, 2);
  writeFileLastReadAgo("Users/alice/Documents/small.mov", 1000, 40);
  writeFileLastReadAgo("Users/alice/Documents/Tool.app/Contents/data.bin", kBig, 40);
  writeFileLastReadAgo("Users/alice/secret.mov", kBig, 40);
  startDaemon();
  {
    ProtocolClient client = connect();
    const json group =
        scan(client, {{"moduleName", "BigFiles"}, {"userName", "alice"}, {"path", documents}});

    const json subgroup = submodule(group, "BigFiles");
    ASSERT_TRUE(subgroup.is_object()) << group;
    ASSERT_EQ(subgroup["sections"].size(), 1U) << subgroup;
    const json& file = subgroup["sections"][0];
    EXPECT_EQ(file["filePath"], documents + "/old.mov");
    EXPECT_EQ(file["sectionSize"], kBig);
    EXPECT_EQ(file["sectionName"], "");
    EXPECT_LT(std::fabs(file["lastOpen"].get<double>() -
                        static_cast<double>(std::time(nullptr) - 40 * kDay)),
              60.0);
    EXPECT_EQ(subgroup["submoduleSize"], kBig);
    EXPECT_EQ(group["moduleSize"], kBig);
  }
  shutdownDaemon();

  startDaemon();
  ProtocolClient client = connect();
  ASSERT_TRUE(client.send(
      request("purge",
              {{"userName", "alice"},
               {"modules",
                {module("BigFiles", "BigFiles",
                        {documents + "/old.mov", documents + "/recent.mov", home() + "/secret.mov"},
                        {{"path", documents}})}}})));
  const std::optional<json> reply = receiveMethod(client, "purgeResults");

  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["parameters"]["modules"], json::array({{{"moduleName", "BigFiles"},
                                                             {"lastCleanedBytes", kBig},
                                                             {"totalCleanedBytes", kBig}}}));
  EXPECT_FALSE(root_.exists("Users/alice/Documents/old.mov"));
  EXPECT_TRUE(root_.exists("var/root/.Trash/old.mov"));
  EXPECT_TRUE(root_.exists("Users/alice/Documents/recent.mov"));
  EXPECT_TRUE(root_.exists("Users/alice/secret.mov"));
  EXPECT_TRUE(waitForLogCount("Not a big file the scan found, left alone", 2));
}

} // namespace
} // namespace lmr::test
