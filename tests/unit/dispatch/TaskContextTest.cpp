#include "dispatch/TaskContext.h"
#include "dispatch/MainQueue.h"
#include "dispatch/Operation.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace lmr::dispatch {
namespace {

using test::patience;

// What each block saw of its context, against the word it was submitted under.
struct SeenWords {
  std::mutex mutex;
  std::vector<std::pair<TaskContext::Word, TaskContext::Word>> submittedAndSeen;
  Semaphore ran;

  void record(TaskContext::Word submitted) {
    {
      const std::lock_guard lock(mutex);
      submittedAndSeen.emplace_back(submitted, TaskContext::current());
    }
    ran.signal();
  }
};

// One way of handing work to other threads: `submit` hands over a block, `settle` runs what a
// queue needs run by hand (the main queue).
struct SubmissionCase {
  const char* name;
  friend void PrintTo(const SubmissionCase& each, std::ostream* out) { *out << each.name; }
  std::function<std::function<void(std::function<void()>)>()> make;
  bool drainMainQueue = false;
};

class TaskContextTest : public ::testing::TestWithParam<SubmissionCase> {};

// Blocks submitted under changing words, one after the other, each see the word of their own
// submission, however the queue's threads take them: a worker running one block after another
// keeps none of the previous block's word, a block submitted under none runs under none.
TEST_P(TaskContextTest, EachBlockRunsInTheContextItWasSubmittedIn) {
  const auto submit = GetParam().make();
  const auto seen = std::make_shared<SeenWords>();
  const std::vector<TaskContext::Word> words = {7, 0, 9, 9, 0, 0xffff'ffff, 7, 0};
  for (const TaskContext::Word word : words) {
    const TaskContext context(word);
    submit([seen, word] { seen->record(word); });
  }
  EXPECT_EQ(TaskContext::current(), 0u) << "the submitter's own word is back";
  if (GetParam().drainMainQueue) {
    MainQueue::shared()->drain();
  }
  for (std::size_t block = 0; block < words.size(); ++block) {
    ASSERT_TRUE(seen->ran.waitFor(patience));
  }
  const std::lock_guard lock(seen->mutex);
  ASSERT_EQ(seen->submittedAndSeen.size(), words.size());
  for (const auto& [submitted, inForce] : seen->submittedAndSeen) {
    EXPECT_EQ(inForce, submitted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Queues, TaskContextTest,
    ::testing::Values(
        SubmissionCase{"serial",
                       [] {
                         return [queue = Queue::serial("test.context.serial")](
                                    std::function<void()> block) { queue->async(block); };
                       }},
        SubmissionCase{"concurrent",
                       [] {
                         return [queue = Queue::concurrent("test.context.concurrent")](
                                    std::function<void()> block) { queue->async(block); };
                       }},
        SubmissionCase{"drainingHere",
                       [] {
                         return
                             [queue = Queue::serial("test.context.here")](
                                 std::function<void()> block) { queue->asyncDrainingHere(block); };
                       }},
        SubmissionCase{
            "mainQueue",
            [] { return [](std::function<void()> block) { MainQueue::shared()->async(block); }; },
            true},
        SubmissionCase{"operationQueue",
                       [] {
                         auto queue = std::make_shared<OperationQueue>("test.context.operations",
                                                                       QoS::utility, 1);
                         return [queue](std::function<void()> block) {
                           // The block records through an operation that captures its word.
                           struct Adapter final : Operation {
                             explicit Adapter(std::function<void()> block)
                                 : block_(std::move(block)) {}
                             void main() override { block_(); }
                             std::function<void()> block_;
                           };
                           queue->addOperation(std::make_shared<Adapter>(std::move(block)));
                         };
                       }}),
    [](const ::testing::TestParamInfo<SubmissionCase>& info) { return info.param.name; });

// sync() runs its block on the caller's thread in the caller's context, whether the queue was
// idle or the block waited behind others.
TEST(TaskContextSyncTest, ASyncBlockKeepsTheCallersContext) {
  const auto queue = Queue::serial("test.context.sync");
  const TaskContext context(42);
  TaskContext::Word idle = 0;
  queue->sync([&] { idle = TaskContext::current(); });
  Semaphore release;
  {
    const TaskContext other(5);
    queue->async([&release] { release.wait(); });
  }
  TaskContext::Word behind = 0;
  std::thread opener([&release] { release.signal(); });
  queue->sync([&] { behind = TaskContext::current(); });
  opener.join();
  EXPECT_EQ(idle, 42u);
  EXPECT_EQ(behind, 42u);
}

} // namespace
} // namespace lmr::dispatch
