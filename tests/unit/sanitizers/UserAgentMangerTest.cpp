#include "sanitizers/UserAgentManger.h"
#include "support/FakeAccounts.h"
#include "support/FakeAgentLink.h"
#include "support/SandboxTest.h"

#include <gmock/gmock.h>

#include <ostream>

namespace lmr::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr uid_t aliceUid = 501;
constexpr uid_t bobUid = 502;

// The daemon's end of the agent link over a fake link; alice is at the console.
class UserAgentMangerTest : public SandboxTest {
protected:
  UserAgentMangerTest() {
    accounts_->addUser({"alice", aliceUid, 20});
    accounts_->addUser({"bob", bobUid, 20});
    accounts_->setConsoleUser("alice");
    platform_.setAccounts(accounts_);
    platform::Platform::current().agentLink = link_;
    manager_.createListener();
  }

  static std::shared_ptr<FakeAgentConnection> agentOf(uid_t uid) {
    return std::make_shared<FakeAgentConnection>(platform::PeerCredentials{uid, 20, 4242});
  }

  // A connection of that uid, offered to the listener; whether it was kept.
  bool connect(const std::shared_ptr<FakeAgentConnection>& connection) {
    return link_->listener()->offer(connection);
  }

  std::shared_ptr<FakeAccounts> accounts_ = std::make_shared<FakeAccounts>();
  std::shared_ptr<FakeAgentLink> link_ = std::make_shared<FakeAgentLink>();
  UserAgentManger manager_;
};

TEST_F(UserAgentMangerTest, TheListenerWaitsOnTheServiceAndNoAgentIsThereBeforeOneConnects) {
  EXPECT_THAT(link_->services(), ElementsAre("com.northwick.lmr.UserAgentClient"));
  EXPECT_TRUE(link_->listener()->resumed);
  EXPECT_EQ(manager_.userAgent(), nullptr);
  EXPECT_EQ(manager_.connection(), nullptr);
}

TEST_F(UserAgentMangerTest, AnAcceptedAgentIsResumedAndReceivesTheUpdates) {
  const auto agent = agentOf(aliceUid);
  ASSERT_TRUE(connect(agent));
  EXPECT_TRUE(agent->resumed());
  EXPECT_EQ(manager_.connection(), agent);
  manager_.userAgent()->updateITunesLibrary();
  EXPECT_THAT(agent->sent(), ElementsAre("updateITunesLibrary"));
}

TEST_F(UserAgentMangerTest, TheLaterOfTwoAgentsGetsTheUpdates) {
  const auto earlier = agentOf(0);
  const auto later = agentOf(aliceUid);
  ASSERT_TRUE(connect(earlier));
  ASSERT_TRUE(connect(later));
  manager_.userAgent()->updateITunesLibrary();
  EXPECT_THAT(earlier->sent(), IsEmpty());
  EXPECT_THAT(later->sent(), ElementsAre("updateITunesLibrary"));
}

// The earlier connection ending must not lose the agent that replaced it; the later one
// ending leaves no agent.
TEST_F(UserAgentMangerTest, TheEarlierAgentsInvalidationLeavesTheLaterOne) {
  const auto log = captureLog();
  const auto earlier = agentOf(aliceUid);
  const auto later = agentOf(aliceUid);
  ASSERT_TRUE(connect(earlier));
  ASSERT_TRUE(connect(later));

  earlier->invalidate();
  EXPECT_EQ(manager_.connection(), later);
  ASSERT_NE(manager_.userAgent(), nullptr);
  manager_.userAgent()->updateITunesLibrary();
  EXPECT_THAT(later->sent(), ElementsAre("updateITunesLibrary"));

  later->invalidate();
  EXPECT_EQ(manager_.connection(), nullptr);
  EXPECT_EQ(manager_.userAgent(), nullptr);
  EXPECT_EQ(log->count("UserAgentClient connection did invalidate"), 2U);
}

TEST_F(UserAgentMangerTest, AnInterruptionLeavesTheAgentInPlace) {
  const auto log = captureLog();
  const auto agent = agentOf(aliceUid);
  ASSERT_TRUE(connect(agent));
  agent->interrupt();
  EXPECT_EQ(manager_.connection(), agent);
  EXPECT_NE(manager_.userAgent(), nullptr);
  EXPECT_TRUE(log->contains("interruption Handler"));
}

TEST_F(UserAgentMangerTest, SetupConnectionTwiceLogsTwiceAndChangesNothing) {
  const auto log = captureLog();
  const auto agent = agentOf(aliceUid);
  ASSERT_TRUE(connect(agent));
  const auto proxy = manager_.userAgent();
  EXPECT_TRUE(agent->deliver("setupConnection"));
  EXPECT_TRUE(agent->deliver("setupConnection"));
  EXPECT_EQ(log->count("setup connection with userAgent"), 2U);
  EXPECT_EQ(manager_.connection(), agent);
  EXPECT_EQ(manager_.userAgent(), proxy);
  // The daemon serves nothing else.
  EXPECT_FALSE(agent->deliver("updateITunesLibrary"));
}

struct PeerCase {
  const char* name;
  std::optional<platform::PeerCredentials> peer;
  std::optional<std::string> consoleUser;
  bool accepted;
};

void PrintTo(const PeerCase& test, std::ostream* out) {
  *out << test.name;
}

class UserAgentMangerPeerTest : public UserAgentMangerTest,
                                public testing::WithParamInterface<PeerCase> {};

// Whoever is kept receives the daemon's messages: only root and the console user may be the
// agent. A refused connection is never resumed and changes nothing.
TEST_P(UserAgentMangerPeerTest, OnlyRootAndTheConsoleUserAreKept) {
  const PeerCase& test = GetParam();
  const auto log = captureLog();
  accounts_->setConsoleUser(test.consoleUser);
  const auto kept = agentOf(0);
  ASSERT_TRUE(connect(kept));
  const auto candidate = std::make_shared<FakeAgentConnection>(test.peer);

  EXPECT_EQ(connect(candidate), test.accepted);

  EXPECT_EQ(candidate->resumed(), test.accepted);
  EXPECT_EQ(manager_.connection(), test.accepted ? candidate : kept);
  EXPECT_EQ(log->contains("UserAgentClient connection refused"), !test.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, UserAgentMangerPeerTest,
    testing::Values(
        PeerCase{"Root", platform::PeerCredentials{0, 0, 10}, "alice", true},
        PeerCase{"TheConsoleUser", platform::PeerCredentials{aliceUid, 20, 10}, "alice", true},
        PeerCase{"AnotherUser", platform::PeerCredentials{bobUid, 20, 10}, "alice", false},
        PeerCase{"AnUnknownUid", platform::PeerCredentials{7777, 20, 10}, "alice", false},
        PeerCase{"AUserWhileNobodyIsAtTheConsole", platform::PeerCredentials{aliceUid, 20, 10},
                 std::nullopt, false},
        PeerCase{"AUserWhileTheLoginWindowIsShown", platform::PeerCredentials{aliceUid, 20, 10},
                 "loginwindow", false},
        PeerCase{"NoCredentials", std::nullopt, "alice", false}),
    [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace lmr::test
