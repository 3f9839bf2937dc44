/*
 * Checks that UserAgentImpl answers only "updateITunesLibrary" and runs the iTunesHelper script
 * class through a fake script bridge set on the platform. Without the helper, an update logs one
 * line. With it, the class is looked up once and sent one message per update. HangingScriptClass
 * blocks each send until release() or a time limit and counts starts, ends and the most running at
 * once. With these counts the tests show that perform returns while the script runs, that updates
 * never overlap, that requests made during a run fold into one more run, and that an overlong
 * script is ended with a log line.
 */
#include "useragent/UserAgentImpl.h"

#include "support/Eventually.h"
#include "support/FakeScriptBridge.h"
#include "support/SandboxTest.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace lmr::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// A script that runs until the test lets it go or its time limit passes; counts how many run at
// once.
class HangingScriptClass final : public platform::ScriptClass {
public:
  // All counters change under mutex_ because sends may come from the agent's threads while the
  // test reads them.
  platform::ScriptOutcome send(std::string_view, std::chrono::milliseconds timeLimit) override {
    std::unique_lock lock(mutex_);
    ++started_;
    // running_ is raised before the max is taken, so mostAtOnce_ includes this call; two
    // overlapping sends would make it 2.
    mostAtOnce_ = std::max(mostAtOnce_, ++running_);
    // The wait lasts at most the smaller of timeLimit and patience, and the predicate form returns
    // whether release_ was set, not whether time ran out.
    const bool released = released_.wait_for(lock, std::min<std::chrono::milliseconds>(
                                                       timeLimit, patience),
                                              [&] { return release_; });
    --running_;
    ++ended_;
    return released ? platform::ScriptOutcome::finished
                    : platform::ScriptOutcome::endedPastTheLimit;
  }
  // The flag is set under the lock, so a send between its predicate check and its sleep cannot
  // miss the wake-up. The flag is never cleared, so every later send returns at once.
  void release() {
    {
      const std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  int started() const {
    const std::lock_guard lock(mutex_);
    return started_;
  }
  int ended() const {
    const std::lock_guard lock(mutex_);
    return ended_;
  }
  int mostAtOnce() const {
    const std::lock_guard lock(mutex_);
    return mostAtOnce_;
  }

private:
  // Mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  int started_ = 0;
  int running_ = 0;
  int mostAtOnce_ = 0;
  int ended_ = 0;
};

class UserAgentImplTest : public SandboxTest {
protected:
  UserAgentImplTest() { platform::Platform::current().scriptBridge = bridge_; }

  std::shared_ptr<FakeScriptBridge> bridge_ = std::make_shared<FakeScriptBridge>();
  useragent::UserAgentImpl agent_;
};

TEST_F(UserAgentImplTest, WithoutTheHelperAnUpdateLogsOneLineAndDoesNothingElse) {
  const auto log = captureLog();
  EXPECT_TRUE(agent_.perform("updateITunesLibrary"));
  // perform returns before the work is done, so the test waits for the bridge lookup before
  // reading the log.
  ASSERT_TRUE(eventually([&] { return bridge_->lookups == 1; }));
  EXPECT_THAT(log->messages(), ElementsAre("\"updateITunesLibrary called\""));
  EXPECT_EQ(bridge_->loads, 1);
}

TEST_F(UserAgentImplTest, TheHelperIsStartedOncePerUpdateAndLookedUpOnlyAtTheFirst) {
  const auto helper = std::make_shared<RecordingScriptClass>();
  bridge_->addClass("iTunesHelper", helper);
  // Adding a class to the bridge loads nothing by itself.
  EXPECT_EQ(bridge_->loads, 0);

  EXPECT_TRUE(agent_.perform("updateITunesLibrary"));
  ASSERT_TRUE(eventually([&] { return helper->messages().size() == 1; }));
  // A direct call takes the same path as perform and reuses the class looked up by the first
  // update.
  agent_.updateITunesLibrary();
  ASSERT_TRUE(eventually([&] { return helper->messages().size() == 2; }));
  EXPECT_THAT(helper->messages(), ElementsAre("updateITunesLibrary", "updateITunesLibrary"));
  EXPECT_EQ(bridge_->loads, 1);
  EXPECT_EQ(bridge_->lookups, 1);
}

// The update comes on the connection's only reading thread: a script that hangs must not keep it
// from reading (and from seeing the daemon go). Updates run one at a time; those asked while one
// runs make one more run.
TEST_F(UserAgentImplTest, AnUpdateReturnsWhileTheScriptRunsAndUpdatesRunOneAtATime) {
  const auto helper = std::make_shared<HangingScriptClass>();
  bridge_->addClass("iTunesHelper", helper);

  EXPECT_TRUE(agent_.perform("updateITunesLibrary"));
  // Waiting for the first start makes the next two requests arrive while it still hangs.
  ASSERT_TRUE(eventually([&] { return helper->started() == 1; }));
  EXPECT_TRUE(agent_.perform("updateITunesLibrary"));
  EXPECT_TRUE(agent_.perform("updateITunesLibrary"));
  // Both calls returned while the first script was still blocked.
  EXPECT_EQ(helper->ended(), 0);

  helper->release();
  // The two requests made during the first run bring exactly one more run: 2 starts, 2 ends, never
  // more than 1 at once.
  ASSERT_TRUE(eventually([&] { return helper->ended() == 2; }));
  EXPECT_EQ(helper->started(), 2);
  EXPECT_EQ(helper->mostAtOnce(), 1);
}

TEST_F(UserAgentImplTest, AScriptPastItsTimeLimitIsEndedWithALogLine) {
  const auto log = captureLog();
  const auto helper = std::make_shared<HangingScriptClass>();
  bridge_->addClass("iTunesHelper", helper);
  // With a 50 ms limit, the hanging send gives up after at most 50 ms and reports
  // endedPastTheLimit.
  useragent::UserAgentImpl hurried(50ms);

  EXPECT_TRUE(hurried.perform("updateITunesLibrary"));
  ASSERT_TRUE(eventually([&] { return helper->ended() == 1; }));
  EXPECT_TRUE(eventually(
      [&] { return log->contains("iTunesHelper was ended: it ran longer than 50 ms"); }));
}

TEST_F(UserAgentImplTest, AnswersNoOtherMethod) {
  // Any other method name is refused without loading the bridge.
  EXPECT_FALSE(agent_.perform("setupConnection"));
  EXPECT_EQ(bridge_->loads, 0);
}

} // namespace
} // namespace lmr::test
