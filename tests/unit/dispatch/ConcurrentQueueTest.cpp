/*
 * Runs the same concurrency checks against a concurrent queue made for the test and against three
 * global queues, then checks that there is one global queue per quality of service. Each QueueCase
 * pairs a name, used as the test-name suffix and in failure output, with a factory. Blocks that
 * must run at the same time meet in a Rendezvous. A queue that ran them one by one therefore fails
 * by timing out instead of hanging.
 */
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace lmr::dispatch {
namespace {

using test::eventually;
using test::patience;

struct QueueCase {
  const char* name;
  // Lets gtest print a case by its name instead of dumping its bytes.
  friend void PrintTo(const QueueCase& each, std::ostream* out) { *out << each.name; }
  std::function<std::shared_ptr<Queue>()> make;
};

class ConcurrentQueueTest : public ::testing::TestWithParam<QueueCase> {};

// Lets blocks wait until a number of them are running at the same time.
class Rendezvous {
public:
  explicit Rendezvous(int expected) : expected_(expected) {}

  // Counts this arrival and wakes earlier arrivals so they recheck, then waits for the expected
  // number. It returns false when patience runs out, so the caller skips its signal and the test
  // fails instead of hanging.
  bool arriveAndWait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    allArrived_.notify_all();
    return allArrived_.wait_for(lock, patience, [this] { return arrived_ >= expected_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable allArrived_;
  int arrived_ = 0;
  const int expected_;
};

TEST_P(ConcurrentQueueTest, ReportsItselfConcurrent) {
  EXPECT_FALSE(GetParam().make()->isSerial());
}

TEST_P(ConcurrentQueueTest, TwoBlocksWaitingForEachOtherBothComplete) {
  const auto queue = GetParam().make();
  struct Shared {
    Rendezvous both{2};
    Semaphore completed;
  };
  const auto shared = std::make_shared<Shared>();
  for (int index = 0; index < 2; ++index) {
    queue->async([shared] {
      // A block signals only after both blocks were in flight together, so two signals prove the
      // queue ran them side by side.
      if (shared->both.arriveAndWait()) {
        shared->completed.signal();
      }
    });
  }
  EXPECT_TRUE(shared->completed.waitFor(patience));
  EXPECT_TRUE(shared->completed.waitFor(patience));
}

TEST_P(ConcurrentQueueTest, RunsManyBlockingBlocksSideBySideAndTheRestAfterThem) {
  // All 48 blocks must be running at once before any of them finishes, so the queue must run at
  // least 48 blocks together. The 40 extra blocks come after them and must still run, giving 88
  // signals in all.
  constexpr int sideBySide = 48;
  constexpr int extra = 40;
  const auto queue = GetParam().make();
  struct Shared {
    Rendezvous all{sideBySide};
    Semaphore completed;
  };
  const auto shared = std::make_shared<Shared>();
  for (int index = 0; index < sideBySide; ++index) {
    queue->async([shared] {
      if (shared->all.arriveAndWait()) {
        shared->completed.signal();
      }
    });
  }
  for (int index = 0; index < extra; ++index) {
    queue->async([shared] { shared->completed.signal(); });
  }
  for (int index = 0; index < sideBySide + extra; ++index) {
    ASSERT_TRUE(shared->completed.waitFor(patience)) << "block " << index;
  }
}

TEST_P(ConcurrentQueueTest, SyncRunsTheBlockAsTheQueueAndReturnsAfterIt) {
  const auto queue = GetParam().make();
  bool ran = false;
  bool current = false;
  std::string label;
  queue->sync([&] {
    ran = true;
    // Read inside the block; the check after sync shows the caller's thread is no longer on the
    // queue.
    current = queue->isCurrent();
    label = Queue::currentLabel();
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(current);
  EXPECT_EQ(label, queue->label());
  EXPECT_FALSE(queue->isCurrent());
}

TEST_P(ConcurrentQueueTest, SyncFromOneOfItsOwnBlocksCompletes) {
  const auto queue = GetParam().make();
  const auto done = std::make_shared<Semaphore>();
  // A block syncing onto its own concurrent queue must not wait for itself; SyncDeadlockTest shows
  // that a serial queue asserts instead.
  queue->async([queue, done] { queue->sync([done] { done->signal(); }); });
  EXPECT_TRUE(done->waitFor(patience));
}

TEST_P(ConcurrentQueueTest, PendingBlocksKeepTheQueueAlive) {
  const auto ran = std::make_shared<Semaphore>();
  std::weak_ptr<Queue> weak;
  {
    const auto queue = GetParam().make();
    weak = queue;
    for (int index = 0; index < 10; ++index) {
      queue->async([ran] { ran->signal(); });
    }
  }
  for (int index = 0; index < 10; ++index) {
    ASSERT_TRUE(ran->waitFor(patience));
  }
  // Only a queue of our own goes away; the global ones live as long as the process.
  if (std::string(GetParam().name) == "made") {
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  }
}

// The last argument names each instantiation after its case, so test names end in /made,
// /globalDefault and so on.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ConcurrentQueueTest,
    ::testing::Values(QueueCase{"made", [] { return Queue::concurrent("test.concurrent"); }},
                      QueueCase{"globalDefault", [] { return Queue::global(); }},
                      QueueCase{"globalUserInteractive",
                                [] { return Queue::global(QoS::userInteractive); }},
                      QueueCase{"globalBackground", [] { return Queue::global(QoS::background); }}),
    [](const auto& info) { return std::string(info.param.name); });

// For each QoS, every call returns the same queue, which reports that QoS and differs in object
// and label from every other. global() with no argument is the default QoS queue.
TEST(GlobalQueueTest, OneQueuePerQualityOfService) {
  const QoS all[] = {QoS::userInteractive, QoS::userInitiated, QoS::defaultQoS, QoS::utility,
                     QoS::background};
  for (const QoS qos : all) {
    const auto queue = Queue::global(qos);
    EXPECT_EQ(queue, Queue::global(qos));
    EXPECT_EQ(queue->qos(), qos);
    for (const QoS other : all) {
      if (other != qos) {
        EXPECT_NE(queue, Queue::global(other));
        EXPECT_NE(queue->label(), Queue::global(other)->label());
      }
    }
  }
  EXPECT_EQ(Queue::global(), Queue::global(QoS::defaultQoS));
}

} // namespace
} // namespace lmr::dispatch
