#include "DuplicateFixture.h"
#include "support/ManualClock.h"

#include <gmock/gmock.h>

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

  // Purges one member of each of a fresh set of every kind, for `purgeUser`.
  PurgeResult purgeSets(const std::vector<FileType>& kinds, uid_t purgeUser = ::geteuid()) {
    DuplicateList found;
    SizeDictionary what;
    for (const FileType kind : kinds) {
      const std::string folder = "Users/alice/Set" + std::to_string(sets_++) + "/";
      found.push_back(makeSet(folder, kind, {folder + "a", folder + "b"}));
      what[key(folder + "b")] = 0;
    }
    const auto made = cleaner("Users/alice");
    made->purgeFor = purgeUser;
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
  // Added to the purge's uid to give the agent's.
  uid_t agentUidOffset;
  int expectedUpdates;
  bool expectedLine;
};

void PrintTo(const AgentCase& test, std::ostream* out) {
  *out << test.name;
}

class DuplicateRemovalAgentTest : public DuplicateAgentTest,
                                  public testing::WithParamInterface<AgentCase> {};

TEST_P(DuplicateRemovalAgentTest, TheAgentIsAskedOnceAfterTracksOrMoviesOfItsOwnUserWent) {
  const AgentCase& test = GetParam();
  const auto log = captureLog();
  if (test.agentConnected) {
    connectAgent(::geteuid() + test.agentUidOffset);
  }

  const auto result = purgeSets(test.removedKinds);

  EXPECT_EQ(result.purged.size(), test.removedKinds.size());
  EXPECT_EQ(agent_->updates, test.expectedUpdates);
  EXPECT_EQ(log->contains("--> updating iTunesLibrary"), test.expectedLine);
}

INSTANTIATE_TEST_SUITE_P(
    DuplicateRemoval, DuplicateRemovalAgentTest,
    testing::Values(AgentCase{"Movies", {FileType::movies}, true, 0, 1, true},
                    AgentCase{"Tracks", {FileType::tracks}, true, 0, 1, true},
                    AgentCase{
                        "TracksAndMoviesOfSeveralSets",
                        {FileType::movies, FileType::tracks, FileType::movies, FileType::photos},
                        true,
                        0,
                        1,
                        true},
                    AgentCase{"Documents", {FileType::documents}, true, 0, 0, false},
                    AgentCase{"MoviesWithNoAgentConnected", {FileType::movies}, false, 0, 0, true},
                    // Another user's purge changed nothing of the agent user's library.
                    AgentCase{"TracksOfAnotherUser", {FileType::tracks}, true, 1000, 0, true}),
    [](const testing::TestParamInfo<AgentCase>& info) { return std::string(info.param.name); });

// Each purge runs a program in the agent user's session: a burst makes one update, and the next
// comes only once the interval has passed.
TEST_F(DuplicateAgentTest, ABurstOfPurgesMakesOneUpdatePerInterval) {
  connectAgent();
  for (int purge = 0; purge < 20; ++purge) {
    purgeSets({FileType::tracks});
  }
  EXPECT_EQ(agent_->updates, 1);

  clock_->advance(UserAgentManger::iTunesUpdateInterval - 1ms);
  purgeSets({FileType::movies});
  EXPECT_EQ(agent_->updates, 1);

  clock_->advance(1ms);
  purgeSets({FileType::movies});
  purgeSets({FileType::movies});
  EXPECT_EQ(agent_->updates, 2);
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
