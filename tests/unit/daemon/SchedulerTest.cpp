/*
 * Tests the Scheduler, which runs a block on a given dispatch queue once its date has come, within
 * a tolerance. It runs against a manual clock, so time moves only when a test advances it. Runs
 * records each action's name and queue label under a mutex, since actions run on their queue while
 * the test reads. The fixture's advance moves the clock and then syncs the queue, so every action
 * that came due has finished before a test asserts. The tests cover dates already past, tolerance,
 * ordering, cancelling before and after firing, release of captured state, destroying the
 * scheduler, and one timer on the real Linux clock.
 */
#include "daemon/Scheduler.h"

#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "dispatch/TaskContext.h"
#include "platform/linux/LinuxClock.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lmr {
namespace {

using std::chrono::seconds;

// What the actions did, in the order they ran, with the queue each ran on.
class Runs {
public:
  // The block captures this, so the Runs object must outlive every action scheduled with it.
  dispatch::Block action(std::string name) {
    return [this, name = std::move(name)] {
      std::lock_guard lock(mutex_);
      names_.push_back(name);
      // The label of the queue running the block lets a test check that the action ran on the
      // queue it was given.
      labels_.push_back(dispatch::Queue::currentLabel());
    };
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }
  std::vector<std::string> labels() const {
    std::lock_guard lock(mutex_);
    return labels_;
  }

private:
  // mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<std::string> labels_;
};

class SchedulerTest : public testing::Test {
protected:
  // Dates are seconds since the epoch as a double: a clock at 1000 s and an interval of 10 give
  // Date{1010}.
  Date secondsFromNow(double interval) const {
    const double now = std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
    return Date{now + interval};
  }

  // Moves the clock; every action that came due has run on the queue when this returns.
  void advance(std::chrono::nanoseconds step) {
    clock_->advance(step);
    // An empty sync on a serial queue returns only after every block enqueued before it has run;
    // without it an assertion could race an action the scheduler has just dispatched.
    queue_->sync([] {});
  }

  // clock_ is declared before scheduler_, which is built from it. Members are destroyed in reverse
  // order, so the scheduler goes before the queue and before runs_, which its actions refer to.
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  Runs runs_;
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("test.scheduler.actions");
  Scheduler scheduler_{clock_};
};

TEST_F(SchedulerTest, ADateThatHasComeRunsAtOnceAndCancellingAfterwardsChangesNothing) {
  // -10 is already past and 0 is exactly now; both must run at once despite the 20 s tolerance.
  for (const double interval : {-10.0, 0.0}) {
    SCOPED_TRACE(interval);
    Runs runs;
    const auto identity =
        scheduler_.schedule(secondsFromNow(interval), seconds(20), queue_, runs.action("due"));
    // A sync, not an advance: the action must run without the clock moving.
    queue_->sync([] {});
    EXPECT_EQ(runs.names(), std::vector<std::string>{"due"});
    scheduler_.cancel(identity);
    advance(seconds(60));
    EXPECT_EQ(runs.names(), std::vector<std::string>{"due"});
  }
}

// A timer is the daemon's own work, whoever set it: an action runs with no task context (no
// uid's log scope), whether its date had come when it was scheduled or it comes later.
TEST_F(SchedulerTest, AnActionRunsOutsideTheContextOfWhoeverScheduledIt) {
  std::vector<dispatch::TaskContext::Word> seen;
  {
    // While someUids is in scope the current task context is 4243; both actions must still see 0,
    // the one due at once and the one due 10 s later.
    const dispatch::TaskContext someUids(4243);
    for (const double interval : {0.0, 10.0}) {
      scheduler_.schedule(secondsFromNow(interval), seconds(0), queue_,
                          [&seen] { seen.push_back(dispatch::TaskContext::current()); });
    }
  }
  // Only the 10 s timer is still waiting; advance's sync also ensures the one due at once has run.
  advance(seconds(10));
  EXPECT_EQ(seen, (std::vector<dispatch::TaskContext::Word>{0, 0}));
}

TEST_F(SchedulerTest, FiresOnceAtItsDateOnTheQueueItWasGiven) {
  scheduler_.schedule(secondsFromNow(10), seconds(0), queue_, runs_.action("ten"));
  // One millisecond short of the date nothing runs; the next millisecond reaches it exactly.
  advance(std::chrono::milliseconds(9'999));
  EXPECT_TRUE(runs_.names().empty());
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(runs_.names(), std::vector<std::string>{"ten"});
  EXPECT_EQ(runs_.labels(), std::vector<std::string>{"test.scheduler.actions"});
  // Another 48 hours show that a timer fires once and does not repeat.
  advance(std::chrono::hours(48));
  EXPECT_EQ(runs_.names().size(), 1U);
}

TEST_F(SchedulerTest, ATolerantTimerFiresWithinItsToleranceAndNeverBeforeItsDate) {
  // Date 10 s, tolerance 5 s: nothing at 9.999 s, and by 9999 + 5001 = 15000 ms, the end of the
  // window, it has run.
  scheduler_.schedule(secondsFromNow(10), seconds(5), queue_, runs_.action("tolerant"));
  advance(std::chrono::milliseconds(9'999));
  EXPECT_TRUE(runs_.names().empty());
  advance(std::chrono::milliseconds(5'001));
  EXPECT_EQ(runs_.names(), std::vector<std::string>{"tolerant"});
}

TEST_F(SchedulerTest, ATolerantTimerThatHasComeDueFiresWithANeighbourThatMustFire) {
  // The tolerant timer may wait until 15 s, but the exact one at 12 s must fire; at 12 s both have
  // run, tolerant first.
  scheduler_.schedule(secondsFromNow(10), seconds(5), queue_, runs_.action("tolerant"));
  scheduler_.schedule(secondsFromNow(12), seconds(0), queue_, runs_.action("exact"));
  advance(seconds(12));
  EXPECT_EQ(runs_.names(), (std::vector<std::string>{"tolerant", "exact"}));
}

TEST_F(SchedulerTest, TwoTimersAtOneDateBothRunOnceInTheOrderTheyWereScheduled) {
  const Date date = secondsFromNow(30);
  scheduler_.schedule(date, seconds(20), queue_, runs_.action("first"));
  scheduler_.schedule(date, seconds(20), queue_, runs_.action("second"));
  // 50 s is the end of both windows; the extra hour shows neither runs twice.
  advance(seconds(50));
  advance(seconds(3600));
  EXPECT_EQ(runs_.names(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(SchedulerTest, AnEarlierTimerScheduledWhileTheThreadWaitsForALaterOneFiresFirst) {
  // At 1 s the scheduler waits for the 100 s timer; the new timer due at 11 s must be honoured
  // first. After 10 more seconds the clock reads 11 s, and after 90 more it reads 101 s, past the
  // later date.
  scheduler_.schedule(secondsFromNow(100), seconds(0), queue_, runs_.action("later"));
  advance(seconds(1));
  scheduler_.schedule(secondsFromNow(10), seconds(0), queue_, runs_.action("earlier"));
  advance(seconds(10));
  EXPECT_EQ(runs_.names(), std::vector<std::string>{"earlier"});
  advance(seconds(90));
  EXPECT_EQ(runs_.names(), (std::vector<std::string>{"earlier", "later"}));
}

TEST_F(SchedulerTest, CancellingBeforeTheDateMeansItNeverRunsAndCancellingAgainDoesNothing) {
  const auto cancelled =
      scheduler_.schedule(secondsFromNow(10), seconds(0), queue_, runs_.action("cancelled"));
  scheduler_.schedule(secondsFromNow(10), seconds(0), queue_, runs_.action("kept"));
  scheduler_.cancel(cancelled);
  // A second cancel of the same identity does nothing.
  scheduler_.cancel(cancelled);
  advance(seconds(20));
  EXPECT_EQ(runs_.names(), std::vector<std::string>{"kept"});
}

TEST_F(SchedulerTest, CancellingAfterTheTimerFiredDoesNotWithdrawTheActionFromItsQueue) {
  dispatch::Semaphore release;
  // The blocked serial queue keeps the fired action waiting behind this block while cancel is
  // called.
  queue_->async([&release] { release.wait(); });
  const auto identity =
      scheduler_.schedule(secondsFromNow(10), seconds(0), queue_, runs_.action("fired"));
  // The clock is moved directly, not through advance, because syncing the blocked queue would wait
  // forever.
  clock_->advance(seconds(10));
  scheduler_.cancel(identity);
  release.signal();
  queue_->sync([] {});
  EXPECT_EQ(runs_.names(), std::vector<std::string>{"fired"});
  // Cancelling after the action ran changes nothing.
  scheduler_.cancel(identity);
  advance(seconds(10));
  EXPECT_EQ(runs_.names().size(), 1U);
}

// An action that captures its owner while the owner keeps the identity must not keep the owner
// alive once the timer is gone.
TEST_F(SchedulerTest, AKeptIdentityHoldsNothingOfTheActionOnceItFiredOrWasCancelled) {
  // A use count of 1 at the end shows that neither the scheduler nor a kept identity still holds a
  // copy of either closure.
  auto firedCapture = std::make_shared<int>(0);
  auto cancelledCapture = std::make_shared<int>(0);
  const auto fired = scheduler_.schedule(secondsFromNow(10), seconds(0), queue_,
                                         [firedCapture] { ++*firedCapture; });
  const auto cancelled = scheduler_.schedule(secondsFromNow(10), seconds(0), queue_,
                                             [cancelledCapture] { ++*cancelledCapture; });
  scheduler_.cancel(cancelled);
  advance(seconds(10));
  EXPECT_EQ(*firedCapture, 1);
  EXPECT_EQ(*cancelledCapture, 0);
  EXPECT_EQ(firedCapture.use_count(), 1);
  EXPECT_EQ(cancelledCapture.use_count(), 1);
}

TEST(SchedulerLifetimeTest, ActionsStillPendingAtDestructionNeverRunAndAreReleased) {
  const auto clock = std::make_shared<test::ManualClock>();
  const auto queue = dispatch::Queue::serial("test.scheduler.lifetime");
  auto capture = std::make_shared<int>(0);
  // The identity outlives the scheduler it came from.
  Scheduler::Identity identity;
  {
    Scheduler scheduler(clock);
    identity = scheduler.schedule(Date{1e12}, seconds(0), queue, [capture] { ++*capture; });
  }
  // The clock moves far ahead only after the scheduler is gone; the action must neither run nor
  // keep its capture.
  clock->advance(std::chrono::hours(24 * 365 * 100));
  queue->sync([] {});
  EXPECT_EQ(*capture, 0);
  EXPECT_EQ(capture.use_count(), 1);
}

TEST(SchedulerRealClockTest, ATimerOnTheSystemClockFiresOnItsQueue) {
  Scheduler scheduler(std::make_shared<platform::LinuxClock>());
  const auto queue = dispatch::Queue::serial("test.scheduler.real");
  dispatch::Semaphore fired;
  std::string label;
  // Due 0.05 s from now on the real clock; the test waits at most 30 s for it.
  scheduler.schedule(Date{Date::now().timeIntervalSince1970 + 0.05}, seconds(0), queue, [&] {
    label = dispatch::Queue::currentLabel();
    fired.signal();
  });
  // ASSERT stops the test on timeout before label is read.
  ASSERT_TRUE(fired.waitFor(seconds(30)));
  EXPECT_EQ(label, "test.scheduler.real");
}

} // namespace
} // namespace lmr
