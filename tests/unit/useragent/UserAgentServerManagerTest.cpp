#include "useragent/UserAgentServerManager.h"

#include "support/FakeAgentLink.h"
#include "support/ManualClock.h"
#include "support/SandboxTest.h"

#include <gmock/gmock.h>

namespace lmr::test {
namespace {

using namespace std::chrono_literals;
using testing::Each;
using testing::ElementsAre;

// The agent's connection over a fake link, with a clock the test moves and a serial queue in
// place of the main thread's run loop.
class UserAgentServerManagerTest : public SandboxTest {
protected:
  UserAgentServerManagerTest() { platform::Platform::current().agentLink = link_; }
  ~UserAgentServerManagerTest() override {
    mainQueue_->sync([] {});
  }

  void onMain(const std::function<void()>& block) { mainQueue_->sync(block); }
  // Lets the run loop take what the handlers handed to it.
  void settle() {
    mainQueue_->sync([] {});
    mainQueue_->sync([] {});
  }
  // Moves the clock and lets the run loop run what came due.
  void wait(std::chrono::milliseconds step) {
    clock_->advance(step);
    settle();
  }
  std::size_t attempts() const { return link_->connections().size(); }

  std::shared_ptr<FakeAgentLink> link_ = std::make_shared<FakeAgentLink>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<dispatch::Queue> mainQueue_ = dispatch::Queue::serial("main");
  std::shared_ptr<useragent::UserAgentServerManager> manager_ =
      useragent::UserAgentServerManager::make({link_, clock_, mainQueue_});
};

TEST_F(UserAgentServerManagerTest, ConnectsToTheServiceAndIntroducesItself) {
  onMain([&] { manager_->setup(); });
  ASSERT_EQ(attempts(), 1U);
  const auto connection = link_->connections()[0];
  EXPECT_TRUE(connection->resumed());
  EXPECT_THAT(connection->sent(), ElementsAre("setupConnection"));
  EXPECT_THAT(link_->services(), ElementsAre("com.northwick.lmr.UserAgentClient"));
  EXPECT_TRUE(manager_->hasConnection());
  EXPECT_FALSE(manager_->hasRetryTimer());
  // The agent serves the library update and nothing else.
  EXPECT_FALSE(connection->deliver("setupConnection"));
}

// Without the daemon each attempt is invalidated and the next one follows 5 s later.
TEST_F(UserAgentServerManagerTest, WithoutTheDaemonItRetriesEveryFiveSeconds) {
  const auto log = captureLog();
  link_->daemonAbsent = true;
  onMain([&] { manager_->setup(); });
  settle();
  EXPECT_EQ(log->count("invalidation Handler"), 1U);
  EXPECT_FALSE(manager_->hasConnection());
  EXPECT_TRUE(manager_->hasRetryTimer());

  wait(4900ms);
  EXPECT_EQ(attempts(), 1U);
  wait(100ms);
  EXPECT_EQ(attempts(), 2U);
  wait(5s);
  EXPECT_EQ(attempts(), 3U);
  EXPECT_EQ(log->count("invalidation Handler"), 3U);
  EXPECT_TRUE(manager_->hasRetryTimer());

  link_->daemonAbsent = false;
  wait(5s);
  EXPECT_EQ(attempts(), 4U);
  EXPECT_TRUE(manager_->hasConnection());
  EXPECT_FALSE(manager_->hasRetryTimer());
  wait(10s);
  EXPECT_EQ(attempts(), 4U);
  for (const auto& connection : link_->connections()) {
    EXPECT_THAT(connection->sent(), ElementsAre("setupConnection"));
  }
}

// Both handlers run, yet one timer brings one new connection, which introduces itself again.
TEST_F(UserAgentServerManagerTest, AnInterruptionMakesExactlyOneTimer) {
  const auto log = captureLog();
  onMain([&] { manager_->setup(); });
  const auto lost = link_->connections()[0];

  lost->interrupt();
  settle();
  EXPECT_EQ(lost->invalidations(), 1);
  EXPECT_EQ(log->count("interruption Handler"), 1U);
  EXPECT_EQ(log->count("invalidation Handler"), 1U);
  EXPECT_TRUE(manager_->hasRetryTimer());

  wait(5s);
  ASSERT_EQ(attempts(), 2U);
  EXPECT_THAT(link_->connections()[1]->sent(), ElementsAre("setupConnection"));
  wait(20s);
  EXPECT_EQ(attempts(), 2U);
}

TEST_F(UserAgentServerManagerTest, AHandlerWhileATimerIsPendingMakesNoSecondTimer) {
  link_->daemonAbsent = true;
  onMain([&] { manager_->setup(); });
  settle();
  ASSERT_TRUE(manager_->hasRetryTimer());
  link_->daemonAbsent = false;
  wait(2s);
  onMain([&] { manager_->setup(); });
  link_->connections()[1]->interrupt();
  settle();

  wait(3s);
  EXPECT_EQ(attempts(), 3U);
  wait(5s);
  EXPECT_EQ(attempts(), 3U);
}

// A handler of a connection already replaced does not drop the current one.
TEST_F(UserAgentServerManagerTest, ALateHandlerOfAnOlderConnectionLeavesTheNewOne) {
  onMain([&] { manager_->setup(); });
  const auto older = link_->connections()[0];
  onMain([&] { manager_->setup(); });
  older->interrupt();
  settle();
  EXPECT_TRUE(manager_->hasConnection());
  EXPECT_FALSE(manager_->hasRetryTimer());
  EXPECT_EQ(link_->connections()[1]->invalidations(), 0);
}

} // namespace
} // namespace lmr::test
