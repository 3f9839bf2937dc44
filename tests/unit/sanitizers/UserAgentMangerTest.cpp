#include "sanitizers/UserAgentManger.h"
#include "foundation/UidLogBudget.h"
#include "platform/linux/LinuxAgentLink.h"
#include "support/Eventually.h"
#include "support/FakeAccounts.h"
#include "support/FakeAgentLink.h"
#include "support/ManualClock.h"
#include "support/SandboxTest.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <ostream>
#include <utility>
#include <vector>

namespace lmr::test {
namespace {

using namespace std::chrono_literals;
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

struct AskCase {
  const char* name;
  uid_t agentUid;
  // The unprivileged peer whose purge it is; none for a trusted peer's.
  std::optional<uid_t> untrustedPeer;
  bool asked;
};

void PrintTo(const AskCase& test, std::ostream* out) {
  *out << test.name;
}

class UserAgentMangerAskTest : public UserAgentMangerTest,
                               public testing::WithParamInterface<AskCase> {};

// A trusted peer's purge asks whichever agent is connected, root's (which the daemon keeps) or
// the console user's, whomever the purge was for; an unprivileged peer's asks only an agent of
// its own uid.
TEST_P(UserAgentMangerAskTest, ThePurgesPeerDecidesWhichAgentItMayAsk) {
  const AskCase& test = GetParam();
  const auto agent = agentOf(test.agentUid);
  ASSERT_TRUE(connect(agent));

  EXPECT_EQ(manager_.updateITunesLibraryAfterPurge(test.untrustedPeer), test.asked);

  EXPECT_EQ(agent->sent().size(), test.asked ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, UserAgentMangerAskTest,
    testing::Values(AskCase{"TrustedPeerAndRootsAgent", 0, std::nullopt, true},
                    AskCase{"TrustedPeerAndTheConsoleUsersAgent", aliceUid, std::nullopt, true},
                    AskCase{"TheConsoleUserAndItsOwnAgent", aliceUid, aliceUid, true},
                    AskCase{"AnotherUserAndTheConsoleUsersAgent", aliceUid, bobUid, false},
                    AskCase{"TheConsoleUserAndRootsAgent", 0, aliceUid, false}),
    [](const testing::TestParamInfo<AskCase>& info) { return std::string(info.param.name); });

// An agent that counts the messages it was sent, on whatever thread sends them.
class CountingAgent final : public UserAgent {
public:
  void updateITunesLibrary() override { ++updates; }
  std::atomic<int> updates{0};
};

// Updates asked within the interval of the last one, on a clock moved by hand. Each test has a
// manager of its own: destroying it waits for an update being sent, so what the agent counted
// then is all it will ever count.
class ITunesUpdatePaceTest : public UserAgentMangerTest {
protected:
  ITunesUpdatePaceTest() { platform::Platform::current().clock = clock_; }

  // Moves the clock by `step` and gives the updates counted once the manager is done.
  int updatesAfter(std::chrono::nanoseconds step) {
    clock_->advance(step);
    paced_.reset();
    return agent_->updates;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<CountingAgent> agent_ = std::make_shared<CountingAgent>();
  std::unique_ptr<UserAgentManger> paced_ = std::make_unique<UserAgentManger>();
};

// A burst within the interval makes exactly one update more, sent when the interval ends.
TEST_F(ITunesUpdatePaceTest, ABurstWithinTheIntervalMakesOneUpdateMoreWhenItEnds) {
  const auto log = captureLog();
  paced_->setUserAgent(agent_, aliceUid);
  ASSERT_TRUE(paced_->updateITunesLibraryAfterPurge(std::nullopt));
  EXPECT_EQ(agent_->updates, 1);
  clock_->advance(3s);
  for (int purge = 0; purge < 10; ++purge) {
    EXPECT_TRUE(
        paced_->updateITunesLibraryAfterPurge(purge % 2 ? std::nullopt : std::optional(aliceUid)));
  }
  clock_->advance(2s - 1ms);
  EXPECT_EQ(agent_->updates, 1);
  EXPECT_TRUE(log->contains("iTunes library update waits: it was updated less than 5 s ago"));

  EXPECT_EQ(updatesAfter(1ms + UserAgentManger::iTunesUpdateInterval * 3), 2);
  EXPECT_EQ(log->count("iTunes library update sent once the 5 s interval ended"), 1U);
}

// The update sent at the interval's end starts the next interval.
TEST_F(ITunesUpdatePaceTest, TheDelayedUpdateStartsTheNextInterval) {
  paced_->setUserAgent(agent_, aliceUid);
  paced_->updateITunesLibraryAfterPurge(std::nullopt);
  clock_->advance(4s);
  paced_->updateITunesLibraryAfterPurge(std::nullopt);
  clock_->advance(1s);
  ASSERT_TRUE(eventually([&] { return agent_->updates == 2; }));
  clock_->advance(4s);
  paced_->updateITunesLibraryAfterPurge(std::nullopt);
  EXPECT_EQ(agent_->updates, 2);
  EXPECT_EQ(updatesAfter(1s), 3);
}

struct WaitCase {
  const char* name;
  // The unprivileged peers whose purges asked within the interval, in turn (none: a trusted
  // peer's).
  std::vector<std::optional<uid_t>> askers;
  // The uid of the agent that replaces alice's before the interval ends; none: the agent goes.
  std::optional<uid_t> replacement;
  int updatesOfReplacement;
};

void PrintTo(const WaitCase& test, std::ostream* out) {
  *out << test.name;
}

class ITunesUpdateWaitTest : public ITunesUpdatePaceTest,
                             public testing::WithParamInterface<WaitCase> {};

// The waiting update goes to the agent connected when the interval ends, if the purges that asked
// may ask it; with no agent it is dropped.
TEST_P(ITunesUpdateWaitTest, TheWaitingUpdateGoesOnlyWhereItsPurgesMayAsk) {
  const WaitCase& test = GetParam();
  paced_->setUserAgent(agent_, aliceUid);
  paced_->updateITunesLibraryAfterPurge(std::nullopt);
  clock_->advance(1s);
  for (const std::optional<uid_t>& asker : test.askers) {
    ASSERT_TRUE(paced_->updateITunesLibraryAfterPurge(asker));
  }
  const auto replacement = std::make_shared<CountingAgent>();
  if (test.replacement) {
    paced_->setUserAgent(replacement, *test.replacement);
  } else {
    paced_->setUserAgent(nullptr, 0);
  }

  EXPECT_EQ(updatesAfter(UserAgentManger::iTunesUpdateInterval), 1);
  EXPECT_EQ(replacement->updates, test.updatesOfReplacement);
}

INSTANTIATE_TEST_SUITE_P(
    Agents, ITunesUpdateWaitTest,
    testing::Values(WaitCase{"ATrustedPeersGoesToRootsAgent", {std::nullopt}, 0, 1},
                    WaitCase{"AlicesGoesToHerNextAgent", {aliceUid}, aliceUid, 1},
                    WaitCase{"AlicesNeverGoesToRootsAgent", {aliceUid}, 0, 0},
                    WaitCase{
                        "AlicesAndATrustedPeersGoToRootsAgent", {aliceUid, std::nullopt}, 0, 1},
                    WaitCase{"NoneGoesOnceTheAgentWent", {std::nullopt}, std::nullopt, 0}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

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

struct ReplacementCase {
  const char* name;
  // Agents (numbered from 0) connect one after another; after the one at `endsAfter`, the agent
  // `ending` ends by itself.
  std::size_t agents;
  std::optional<std::pair<std::size_t, std::size_t>> ending;
  // The agents the daemon closed because later ones replaced them.
  std::vector<std::size_t> closed;
};

void PrintTo(const ReplacementCase& test, std::ostream* out) {
  *out << test.name;
}

class UserAgentMangerReplacementTest : public UserAgentMangerTest,
                                       public testing::WithParamInterface<ReplacementCase> {};

// Replaced agents stay connected but hold places of the listener: past the cap the oldest is
// closed, so that the next agent always finds a place; the newest always gets the updates.
TEST_P(UserAgentMangerReplacementTest, TheOldestReplacedAgentsAreClosedPastTheCap) {
  const ReplacementCase& test = GetParam();
  const auto log = captureLog();
  std::vector<std::shared_ptr<FakeAgentConnection>> agents;
  for (std::size_t index = 0; index < test.agents; ++index) {
    agents.push_back(agentOf(aliceUid));
    ASSERT_TRUE(connect(agents.back()));
    if (test.ending && test.ending->first == index) {
      agents[test.ending->second]->invalidate();
    }
  }

  std::vector<std::size_t> closed;
  for (std::size_t index = 0; index < agents.size(); ++index) {
    if (agents[index]->invalidations() > 0 && !(test.ending && test.ending->second == index)) {
      closed.push_back(index);
    }
  }
  EXPECT_EQ(closed, test.closed);
  EXPECT_EQ(log->count("UserAgentClient connection closed: later agents replaced it"),
            test.closed.size());
  EXPECT_EQ(manager_.connection(), agents.back());
}

INSTANTIATE_TEST_SUITE_P(
    Agents, UserAgentMangerReplacementTest,
    testing::Values(ReplacementCase{"ThreeKeptOpen", 3, std::nullopt, {}},
                    ReplacementCase{"TheFourthClosesTheFirst", 4, std::nullopt, {0}},
                    ReplacementCase{"EachLaterOneClosesTheOldest", 6, std::nullopt, {0, 1, 2}},
                    ReplacementCase{"OneThatEndedByItselfHoldsNoPlace", 4, std::pair{2UL, 0UL}, {}},
                    ReplacementCase{
                        "TheStoredOneEndingByItselfIsNotReplaced", 5, std::pair{2UL, 2UL}, {0}}),
    [](const testing::TestParamInfo<ReplacementCase>& info) {
      return std::string(info.param.name);
    });

// Connections live one after another at the same address, as an allocator may place them.
class ReusedPlace {
public:
  ~ReusedPlace() { EXPECT_FALSE(occupied_) << "a connection outlived the test"; }

  std::shared_ptr<FakeAgentConnection> make(uid_t uid) {
    EXPECT_FALSE(occupied_);
    occupied_ = true;
    auto* made = new (storage_) FakeAgentConnection(platform::PeerCredentials{uid, 20, 4242});
    return std::shared_ptr<FakeAgentConnection>(made, [this](FakeAgentConnection* connection) {
      connection->~FakeAgentConnection();
      occupied_ = false;
    });
  }
  bool occupied() const { return occupied_; }

private:
  alignas(FakeAgentConnection) std::byte storage_[sizeof(FakeAgentConnection)];
  bool occupied_ = false;
};

// The handler of a closed connection may run after the connection is gone and a new one took
// its address: the new one must stay the agent.
TEST_F(UserAgentMangerTest, ALateHandlerOfAClosedAgentLeavesANewAgentAtTheSameAddress) {
  ReusedPlace place;
  const auto later = std::make_shared<std::vector<platform::AgentConnection::Handler>>();
  auto first = place.make(aliceUid);
  first->deferHandlersTo(later);
  ASSERT_TRUE(connect(first));
  std::vector<std::shared_ptr<FakeAgentConnection>> others;
  while (first->invalidations() == 0) {
    others.push_back(agentOf(aliceUid));
    ASSERT_TRUE(connect(others.back()));
  }
  first.reset();
  ASSERT_FALSE(place.occupied()) << "the manager still holds the closed connection";

  const auto reused = place.make(aliceUid);
  ASSERT_TRUE(connect(reused));
  ASSERT_EQ(later->size(), 1U);
  later->front()();
  EXPECT_EQ(manager_.connection(), reused);
  EXPECT_NE(manager_.userAgent(), nullptr);
  reused->invalidate();
  later->clear();
}

// Over the real link, where places are few: the agents of one console user connecting one after
// another (sessions that left theirs running) are each kept.
TEST_F(UserAgentMangerTest, OverTheRealLinkEveryNextAgentIsKept) {
  const auto log = captureLog();
  if (::geteuid() != 0) {
    accounts_->addUser({"tester", ::geteuid(), 20});
    accounts_->setConsoleUser("tester");
  }
  platform::Platform::current().agentLink =
      std::make_shared<platform::LinuxAgentLink>(std::vector<uid_t>{});
  // Never destroyed, as the daemon's: the listener's thread outlives the test.
  auto* const daemon = new UserAgentManger();
  daemon->createListener();
  platform::LinuxAgentLink agentsLink{{::geteuid()}};
  std::vector<std::shared_ptr<platform::AgentConnection>> agents;
  for (std::size_t count = 1; count <= platform::AgentListener::maxConnections + 2; ++count) {
    agents.push_back(agentsLink.connectToService(kUserAgentClientServiceName));
    agents.back()->resume();
    agents.back()->send("setupConnection");
    ASSERT_TRUE(eventually([&] { return log->count("setup connection with userAgent") == count; }))
        << "agent " << count;
  }
  EXPECT_EQ(log->count("UserAgentClient connection closed: later agents replaced it"), 3U);
  for (const auto& agent : agents) {
    agent->invalidate();
  }
}

// A stranger's connect loop on the agent link (hundreds of thousands a second) writes its
// refusals within its uid's share of the log, and says the count of the rest once a minute.
TEST_F(UserAgentMangerTest, AStrangersConnectLoopCannotFloodTheLog) {
  const auto clock = std::make_shared<ManualClock>();
  platform::Platform::current().clock = clock;
  const auto log = captureLog();
  // A uid of its own each run: the process's log budget remembers what earlier runs spent.
  static uid_t nextStranger = 7001;
  const uid_t stranger = nextStranger++;
  const std::string uid = "uid " + std::to_string(stranger);
  constexpr std::size_t attempts = 20'000;
  for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
    ASSERT_FALSE(connect(agentOf(stranger)));
  }
  const std::size_t said = log->count("UserAgentClient connection refused: " + uid);
  EXPECT_GE(said, 1u);
  EXPECT_LE(said * UidLogBudget::minimumLineCost, 256u * 1024) << said << " refusals logged";

  clock->advance(std::chrono::minutes(1));
  ASSERT_FALSE(connect(agentOf(stranger)));
  // Said by this refusal or by the budget's timer, which may still be on its way.
  EXPECT_TRUE(eventually([&] {
    return log->contains(uid + " sent more than the log takes: " + std::to_string(attempts - said) +
                         " lines");
  }));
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
