/*
 * Tests Queue::asyncAfter. A delayed block runs on its own queue and not before its delay. Blocks
 * run in deadline order rather than scheduling order. A pending block keeps its queue alive until
 * it runs. The state each block writes sits behind a shared_ptr captured by value, so it outlives
 * the test body if a block runs late. Semaphores signal each run, and waitFor(patience) bounds
 * every wait.
 */
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lmr::dispatch {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::patience;

TEST(AsyncAfterTest, RunsOnTheQueueNoEarlierThanTheDelay) {
  const auto queue = Queue::serial("test.after.delay");
  struct Shared {
    Semaphore ran;
    std::chrono::steady_clock::time_point ranAt;
    std::string label;
  };
  const auto shared = std::make_shared<Shared>();
  // Taken before scheduling, so the measured gap can only overstate the delay, never understate
  // it.
  const auto scheduledAt = std::chrono::steady_clock::now();
  queue->asyncAfter(50ms, [shared] {
    shared->ranAt = std::chrono::steady_clock::now();
    shared->label = Queue::currentLabel();
    shared->ran.signal();
  });
  ASSERT_TRUE(shared->ran.waitFor(patience));
  EXPECT_GE(shared->ranAt - scheduledAt, 50ms);
  EXPECT_EQ(shared->label, "test.after.delay");
}

TEST(AsyncAfterTest, EarlierDeadlineRunsFirstWhateverTheSchedulingOrder) {
  const auto queue = Queue::serial("test.after.order");
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> order;
    Semaphore ran;
  };
  const auto shared = std::make_shared<Shared>();
  auto record = [shared](std::string name) {
    return [shared, name] {
      {
        std::lock_guard lock(shared->mutex);
        shared->order.push_back(name);
      }
      shared->ran.signal();
    };
  };
  // The 500ms block is queued first, yet "sooner" must still run first. The queue is serial, so
  // the recorded order is the run order.
  queue->asyncAfter(500ms, record("later"));
  queue->asyncAfter(10ms, record("sooner"));
  ASSERT_TRUE(shared->ran.waitFor(patience));
  ASSERT_TRUE(shared->ran.waitFor(patience));
  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->order, (std::vector<std::string>{"sooner", "later"}));
}

TEST(AsyncAfterTest, FarDeadlineNeitherFiresNorHoldsBackNearerOnes) {
  const auto queue = Queue::serial("test.after.far");
  const auto farRan = std::make_shared<std::atomic<bool>>(false);
  const auto nearRan = std::make_shared<Semaphore>();
  // A delay of nanoseconds::max() must neither wrap into a past deadline and fire nor sit ahead of
  // the 1ms block and hold it back.
  queue->asyncAfter(std::chrono::nanoseconds::max(), [farRan] { *farRan = true; });
  queue->asyncAfter(1ms, [nearRan] { nearRan->signal(); });
  ASSERT_TRUE(nearRan->waitFor(patience));
  EXPECT_FALSE(*farRan);
}

TEST(AsyncAfterTest, ZeroOrNegativeDelayRunsSoon) {
  const auto queue = Queue::concurrent("test.after.now");
  const auto ran = std::make_shared<Semaphore>();
  queue->asyncAfter(0ns, [ran] { ran->signal(); });
  // 0ns and -5s are both treated as already due, so each block runs without waiting.
  queue->asyncAfter(-5s, [ran] { ran->signal(); });
  EXPECT_TRUE(ran->waitFor(patience));
  EXPECT_TRUE(ran->waitFor(patience));
}

TEST(AsyncAfterTest, ScheduledBlockKeepsTheQueueAlive) {
  const auto ran = std::make_shared<Semaphore>();
  std::weak_ptr<Queue> weak;
  {
    const auto queue = Queue::serial("test.after.orphan");
    weak = queue;
    queue->asyncAfter(20ms, [ran] { ran->signal(); });
  }
  ASSERT_TRUE(ran->waitFor(patience));
  // Once the block has run, nothing keeps the queue, so the weak pointer expires.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

} // namespace
} // namespace lmr::dispatch
