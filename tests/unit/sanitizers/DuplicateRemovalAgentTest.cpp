#include "DuplicateFixture.h"
#include "support/Eventually.h"
#include "support/ManualClock.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>

namespace lmr::test {
namespace {

using namespace std::chrono_literals;

// An agent that counts the messages it was sent.
class CountingUserAgent final : public UserAgent {
public:
  void updateITunesLibrary() override { ++updates; }
  std::atomic<int> updates{0};
};

// The agent's messages after purges: the agent runs for the purge's user (the user at the
// console) unless a case says otherwise, and the clock stands still unless the test moves it.
class DuplicateAgentTest : public DuplicateTest {
protected:
  DuplicateAgentTest() { platform::Platform::current().clock = clock_; }

  void connectAgent(uid_t agentUid = ::geteuid()) {
    UserAgentManger::shared().setUserAgent(agent_, agentUid);
  }

  // This process's uid as an unprivileged peer, with alice's home as its own.
  platform::FileReader unprivileged() const {
    struct stat home {};
    EXPECT_EQ(::stat(path("Users/alice").c_str(), &home), 0);
    return {::geteuid(), ::getegid(),
            platform::FileIdentity{static_cast<std::uint64_t>(home.st_dev),
                                   static_cast<std::uint64_t>(home.st_ino)}};
  }

  // Purges one member of each of a fresh set of every kind, for `purgeUser`, as a trusted peer's
  // purge unless `readFor` names the unprivileged peer whose purge it is. The unprivileged peer's
  // copies are removed for good: its Trash would be in the home of its own account, which this
  // process's uid borrowing alice's home does not have.
  PurgeResult purgeSets(const std::vector<FileType>& kinds, uid_t purgeUser = ::geteuid(),
                        const std::optional<platform::FileReader>& readFor = std::nullopt) {
    DuplicateList found;
    SizeDictionary what;
    for (const FileType kind : kinds) {
      const std::string folder = "Users/alice/Set" + std::to_string(sets_++) + "/";
      found.push_back(makeSet(folder, kind, {folder + "a", folder + "b"}));
      what[key(folder + "b")] = 0;
    }
    const auto made = cleaner("Users/alice");
    made->purgeFor = purgeUser;
    made->readFor = readFor;
    if (readFor) {
      made->preferences->shouldMoveDeletedToTrash = false;
    }
    return made->purge(what, Found{found}, nullptr);
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<CountingUserAgent> agent_ = std::make_shared<CountingUserAgent>();
  int sets_ = 0;
};

struct AgentCase {
  const char* name;
  std::vector<FileType> removedKinds;
  bool agentConnected;
  // Added to this process's uid to give the agent's, and the uid the purge is for.
  uid_t agentUidOffset;
  uid_t purgeUserOffset;
  // Whether the purge is an unprivileged peer's (this process's uid), not a trusted one's.
  bool unprivileged;
  int expectedUpdates;
  bool expectedLine;
};

void PrintTo(const AgentCase& test, std::ostream* out) {
  *out << test.name;
}

class DuplicateRemovalAgentTest : public DuplicateAgentTest,
                                  public testing::WithParamInterface<AgentCase> {};

TEST_P(DuplicateRemovalAgentTest, TheAgentIsAskedOnceAfterTracksOrMoviesWent) {
  const AgentCase& test = GetParam();
  const auto log = captureLog();
  if (test.agentConnected) {
    connectAgent(::geteuid() + test.agentUidOffset);
  }

  const auto result = purgeSets(test.removedKinds, ::geteuid() + test.purgeUserOffset,
                                test.unprivileged ? std::optional(unprivileged()) : std::nullopt);

  EXPECT_EQ(result.purged.size(), test.removedKinds.size());
  EXPECT_EQ(agent_->updates, test.expectedUpdates);
  EXPECT_EQ(log->contains("--> updating iTunesLibrary"), test.expectedLine);
}

INSTANTIATE_TEST_SUITE_P(
    DuplicateRemoval, DuplicateRemovalAgentTest,
    testing::Values(
        AgentCase{"Movies", {FileType::movies}, true, 0, 0, false, 1, true},
        AgentCase{"Tracks", {FileType::tracks}, true, 0, 0, false, 1, true},
        AgentCase{"TracksAndMoviesOfSeveralSets",
                  {FileType::movies, FileType::tracks, FileType::movies, FileType::photos},
                  true,
                  0,
                  0,
                  false,
                  1,
                  true},
        AgentCase{"Documents", {FileType::documents}, true, 0, 0, false, 0, false},
        AgentCase{"MoviesWithNoAgentConnected", {FileType::movies}, false, 0, 0, false, 0, true},
        // Root's purge of a user's tracks, with root's agent connected.
        AgentCase{
            "ATrustedPeersPurgeForAnotherUser", {FileType::tracks}, true, 0, 1000, false, 1, true},
        // Root's purge naming no user ("userName": ""), with the console user's agent connected.
        AgentCase{"ATrustedPeersOwnPurgeAsksTheConsoleUsersAgent",
                  {FileType::tracks},
                  true,
                  1000,
                  0,
                  false,
                  1,
                  true},
        AgentCase{"AnUnprivilegedPeersPurgeAsksItsOwnAgent",
                  {FileType::movies},
                  true,
                  0,
                  0,
                  true,
                  1,
                  true},
        // It changed nothing of another user's library, and may not make another session run
        // anything.
        AgentCase{"AnUnprivilegedPeersPurgeAsksNoOtherAgent",
                  {FileType::movies},
                  true,
                  1000,
                  0,
                  true,
                  0,
                  true}),
    [](const testing::TestParamInfo<AgentCase>& info) { return std::string(info.param.name); });

// Each update runs a program in the agent user's session: one at most per interval. A purge
// within the interval of the last update is followed by one when the interval ends, however
// many came meanwhile.
TEST_F(DuplicateAgentTest, APurgeWithinTheIntervalIsFollowedByAnUpdateWhenItEnds) {
  connectAgent();
  purgeSets({FileType::tracks});
  EXPECT_EQ(agent_->updates, 1);

  clock_->advance(3s);
  purgeSets({FileType::movies});
  EXPECT_EQ(agent_->updates, 1);
  clock_->advance(UserAgentManger::iTunesUpdateInterval - 3s);
  EXPECT_TRUE(eventually([&] { return agent_->updates == 2; }));

  // A burst of them: one more.
  clock_->advance(1s);
  for (int purge = 0; purge < 20; ++purge) {
    purgeSets({FileType::tracks});
  }
  EXPECT_EQ(agent_->updates, 2);
  clock_->advance(UserAgentManger::iTunesUpdateInterval - 1s);
  EXPECT_TRUE(eventually([&] { return agent_->updates == 3; }));

  clock_->advance(UserAgentManger::iTunesUpdateInterval);
  purgeSets({FileType::movies});
  EXPECT_EQ(agent_->updates, 4);
}

TEST_F(DuplicateAgentTest, AFailedRemovalOfAMovieAsksNoUpdate) {
  connectAgent();
  const auto set = makeSet("film", FileType::movies, {"Users/alice/film.mov", "Users/alice/b.mov"});
  fileSystem_->failMoveToTrash(path("Users/alice/b.mov"));
  const auto made = cleaner("Users/alice");
  made->purge(keys({key("Users/alice/b.mov")}), Found{DuplicateList{set}}, nullptr);
  EXPECT_EQ(agent_->updates, 0);
}

} // namespace
} // namespace lmr::test
