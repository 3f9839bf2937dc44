#include "DuplicateFixture.h"

#include <gmock/gmock.h>

#include <atomic>
#include <ostream>

namespace lmr::test {
namespace {

// An agent that counts the messages it was sent.
class CountingUserAgent final : public UserAgent {
public:
  void updateITunesLibrary() override { ++updates; }
  std::atomic<int> updates{0};
};

struct AgentCase {
  const char* name;
  std::vector<FileType> removedKinds;
  bool agentConnected;
  int expectedUpdates;
  bool expectedLine;
};

void PrintTo(const AgentCase& test, std::ostream* out) {
  *out << test.name;
}

class DuplicateRemovalAgentTest : public DuplicateTest,
                                  public testing::WithParamInterface<AgentCase> {};

TEST_P(DuplicateRemovalAgentTest, TheAgentIsAskedOnceAfterTracksOrMoviesWent) {
  const AgentCase& test = GetParam();
  const auto log = captureLog();
  const auto agent = std::make_shared<CountingUserAgent>();
  if (test.agentConnected) {
    UserAgentManger::shared().setUserAgent(agent);
  }
  DuplicateList found;
  SizeDictionary what;
  for (std::size_t index = 0; index < test.removedKinds.size(); ++index) {
    const std::string folder = "Users/alice/Set" + std::to_string(index) + "/";
    found.push_back(makeSet("set " + std::to_string(index), test.removedKinds[index],
                            {folder + "a", folder + "b"}));
    what[key(folder + "b")] = 0;
  }
  const auto made = cleaner("Users/alice");

  const auto result = made->purge(what, Found{found}, nullptr);

  EXPECT_EQ(result.purged.size(), test.removedKinds.size());
  EXPECT_EQ(agent->updates, test.expectedUpdates);
  EXPECT_EQ(log->contains("--> updating iTunesLibrary"), test.expectedLine);
}

INSTANTIATE_TEST_SUITE_P(
    DuplicateRemoval, DuplicateRemovalAgentTest,
    testing::Values(AgentCase{"Movies", {FileType::movies}, true, 1, true},
                    AgentCase{"Tracks", {FileType::tracks}, true, 1, true},
                    AgentCase{
                        "TracksAndMoviesOfSeveralSets",
                        {FileType::movies, FileType::tracks, FileType::movies, FileType::photos},
                        true,
                        1,
                        true},
                    AgentCase{"Documents", {FileType::documents}, true, 0, false},
                    AgentCase{"MoviesWithNoAgentConnected", {FileType::movies}, false, 0, true}),
    [](const testing::TestParamInfo<AgentCase>& info) { return std::string(info.param.name); });

TEST_F(DuplicateTest, AFailedRemovalOfAMovieAsksNoUpdate) {
  const auto agent = std::make_shared<CountingUserAgent>();
  UserAgentManger::shared().setUserAgent(agent);
  const auto set = makeSet("film", FileType::movies, {"Users/alice/film.mov", "Users/alice/b.mov"});
  fileSystem_->failMoveToTrash(path("Users/alice/b.mov"));
  const auto made = cleaner("Users/alice");
  made->purge(keys({key("Users/alice/b.mov")}), Found{DuplicateList{set}}, nullptr);
  EXPECT_EQ(agent->updates, 0);
}

} // namespace
} // namespace lmr::test
