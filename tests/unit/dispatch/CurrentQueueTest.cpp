/*
 * Tests how a queue knows it is current. currentLabel is empty off any queue and names the
 * innermost queue inside a block. isCurrent holds for every queue the thread has entered,
 * including through nested sync. Serial, concurrent and global queues all run the same checks. In
 * debug builds, a sync that would wait on a serial queue the thread is already running on must
 * abort with a message containing "serial queue", whether it happens directly or through another
 * queue.
 */
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace lmr::dispatch {
namespace {

using test::patience;

TEST(CurrentQueueTest, OffAnyQueueThereIsNoCurrentQueue) {
  // The test's own thread belongs to no queue, so even the global queue is not current here.
  EXPECT_EQ(Queue::currentLabel(), "");
  EXPECT_FALSE(Queue::serial("test.current.idle")->isCurrent());
  EXPECT_FALSE(Queue::global()->isCurrent());
}

struct CurrentQueueCase {
  const char* name;
  friend void PrintTo(const CurrentQueueCase& each, std::ostream* out) { *out << each.name; }
  std::function<std::shared_ptr<Queue>()> make;
};

class CurrentQueueKindTest : public ::testing::TestWithParam<CurrentQueueCase> {};

TEST_P(CurrentQueueKindTest, InsideABlockItsQueueIsCurrent) {
  const auto queue = GetParam().make();
  const auto stranger = Queue::serial("test.current.stranger");
  struct Seen {
    std::string label;
    bool current = false;
    // Starts true, so the check also fails if the block never wrote it.
    bool strangerCurrent = true;
    Semaphore done;
  };
  const auto seen = std::make_shared<Seen>();
  queue->async([queue, stranger, seen] {
    seen->label = Queue::currentLabel();
    seen->current = queue->isCurrent();
    seen->strangerCurrent = stranger->isCurrent();
    seen->done.signal();
  });
  ASSERT_TRUE(seen->done.waitFor(patience));
  EXPECT_EQ(seen->label, queue->label());
  EXPECT_TRUE(seen->current);
  EXPECT_FALSE(seen->strangerCurrent);
  // Back on the test thread, the label is empty again.
  EXPECT_EQ(Queue::currentLabel(), "");
}

TEST_P(CurrentQueueKindTest, AfterSyncTheCallerIsOffTheQueueAgain) {
  const auto queue = GetParam().make();
  std::string inside;
  queue->sync([&] { inside = Queue::currentLabel(); });
  EXPECT_EQ(inside, queue->label());
  EXPECT_EQ(Queue::currentLabel(), "");
  EXPECT_FALSE(queue->isCurrent());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CurrentQueueKindTest,
    ::testing::Values(
        CurrentQueueCase{"serial", [] { return Queue::serial("test.current.serial"); }},
        CurrentQueueCase{"concurrent", [] { return Queue::concurrent("test.current.concurrent"); }},
        CurrentQueueCase{"global", [] { return Queue::global(QoS::utility); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CurrentQueueTest, NestedSyncMakesBothQueuesCurrentAndTheInnerOneLabelled) {
  const auto outer = Queue::serial("test.current.outer");
  const auto inner = Queue::serial("test.current.inner");
  std::string innerLabel;
  std::string outerLabelAfterwards;
  bool bothCurrent = false;
  outer->sync([&] {
    inner->sync([&] {
      innerLabel = Queue::currentLabel();
      // Inside the inner sync both queues count as current, yet currentLabel names only the inner
      // one. After the inner sync returns, the label reverts to the outer one, so labels behave as
      // a stack.
      bothCurrent = inner->isCurrent() && outer->isCurrent();
    });
    outerLabelAfterwards = Queue::currentLabel();
  });
  EXPECT_EQ(innerLabel, "test.current.inner");
  EXPECT_TRUE(bothCurrent);
  EXPECT_EQ(outerLabelAfterwards, "test.current.outer");
}

#ifndef NDEBUG
struct DeadlockCase {
  const char* name;
  friend void PrintTo(const DeadlockCase& each, std::ostream* out) { *out << each.name; }
  std::function<void(const std::shared_ptr<Queue>&)> reenter;
};

class SyncDeadlockTest : public ::testing::TestWithParam<DeadlockCase> {};

TEST_P(SyncDeadlockTest, SyncOntoTheSerialQueueOneRunsOnAsserts) {
  // The "threadsafe" style re-executes the test binary to run only the death test, rather than
  // forking a process whose queue threads already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto queue = Queue::serial("test.current.deadlock");
  // The process must die, and its output must contain "serial queue".
  EXPECT_DEATH(queue->sync([&] { GetParam().reenter(queue); }), "serial queue");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SyncDeadlockTest,
    ::testing::Values(DeadlockCase{"directly", [](const auto& queue) { queue->sync([] {}); }},
                      DeadlockCase{"throughAConcurrentQueue",
                                   [](const auto& queue) {
                                     // The concurrent queue in between does not hide the serial
                                     // queue the thread is still on, so syncing back onto it must
                                     // still be caught.
                                     Queue::concurrent("test.current.between")->sync([&] {
                                       queue->sync([] {});
                                     });
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

} // namespace
} // namespace lmr::dispatch
