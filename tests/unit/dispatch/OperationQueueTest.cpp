/*
 * Tests an operation queue's limit on concurrent operations and its cancellation, using operations
 * that block at a shared Gate until the test opens it. Each operation's main() updates a Board of
 * atomic counters (started, running, peak, finished, finished cancelled). The operations give no
 * signal, so the tests poll those counters with test::eventually.
 */
#include "dispatch/OperationQueue.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace lmr::dispatch {
namespace {

// A gate the operations wait at until the test opens it.
class Gate {
public:
  // Blocks until open() has been called. The predicate lets a thread that arrives after opening
  // pass at once and guards against spurious wakeups.
  void pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a waiter cannot miss the change between checking the predicate and
    // going to sleep.
    open_ = true;
    opened_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Records how many operations run at once and whether each saw itself cancelled.
struct Board {
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<int> started{0};
  std::atomic<int> finishedCancelled{0};
  std::atomic<int> finished{0};
};

class WaitingOperation final : public Operation {
public:
  WaitingOperation(Board& board, Gate& gate) : board_(board), gate_(gate) {}

protected:
  void main() override {
    ++board_.started;
    const int now = ++board_.running;
    // Raises mostAtOnce to now unless it already holds at least that much. On failure
    // compare_exchange_weak reloads most, so the loop ends once most >= now or the store succeeds.
    int most = board_.mostAtOnce.load();
    while (now > most && !board_.mostAtOnce.compare_exchange_weak(most, now)) {
    }
    // A cancelled operation skips the gate, so it can finish without the test opening it.
    if (!isCancelled()) {
      gate_.pass();
    }
    --board_.running;
    // Checked again after the gate, so a cancel that arrived while the operation waited at the
    // gate is counted too.
    if (isCancelled()) {
      ++board_.finishedCancelled;
    }
    ++board_.finished;
  }

private:
  Board& board_;
  Gate& gate_;
};

TEST(OperationQueueTest, RunsAtMostItsLimitAtOnceAndEveryOperationInTheEnd) {
  Board board;
  Gate gate;
  OperationQueue queue("com.northwick.test.operations", QoS::background, 3);
  std::vector<std::shared_ptr<WaitingOperation>> operations;
  for (int index = 0; index < 6; ++index) {
    operations.push_back(std::make_shared<WaitingOperation>(board, gate));
    queue.addOperation(operations.back());
  }
  // With a limit of 3 and six operations, three are held at the gate and the other three have not
  // been started.
  ASSERT_TRUE(test::eventually([&] { return board.running.load() == 3; }));
  EXPECT_EQ(board.started.load(), 3);
  gate.open();
  ASSERT_TRUE(test::eventually([&] { return board.finished.load() == 6; }));
  // A peak of exactly 3 shows the limit was both reached and never exceeded.
  EXPECT_EQ(board.mostAtOnce.load(), 3);
  EXPECT_EQ(board.finishedCancelled.load(), 0);
  EXPECT_TRUE(std::all_of(operations.begin(), operations.end(),
                          [](const auto& operation) { return operation->isFinished(); }));
  EXPECT_EQ(queue.qualityOfService(), QoS::background);
  EXPECT_EQ(queue.maxConcurrentOperationCount(), 3u);
}

// Cancelling all, and releasing the queue, cancel the running operations and those still
// waiting; the waiting ones are started all the same, so each can report its end.
TEST(OperationQueueTest, CancelledOperationsStillRunTheirMainOnCancelAllAndOnRelease) {
  // The same scenario runs twice: once with cancelAllOperations() and once by destroying the
  // queue.
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "queue released" : "cancel all");
    Board board;
    Gate gate;
    auto queue =
        std::make_unique<OperationQueue>("com.northwick.test.operations", QoS::background, 3);
    for (int index = 0; index < 5; ++index) {
      queue->addOperation(std::make_shared<WaitingOperation>(board, gate));
    }
    ASSERT_TRUE(test::eventually([&] { return board.running.load() == 3; }));
    if (release) {
      // Destroys the queue while three operations are at the gate and two are still waiting.
      queue.reset();
    } else {
      queue->cancelAllOperations();
    }
    gate.open();
    ASSERT_TRUE(test::eventually([&] { return board.finished.load() == 5; }));
    // All five end cancelled. The three at the gate see the cancel after it opens, and the two
    // that were waiting start cancelled and skip the gate.
    EXPECT_EQ(board.finishedCancelled.load(), 5);
  }
}

TEST(OperationQueueTest, AnOperationCancelledBeforeItWasAddedStillRuns) {
  Board board;
  Gate gate;
  OperationQueue queue("com.northwick.test.operations", QoS::background, 3);
  auto operation = std::make_shared<WaitingOperation>(board, gate);
  // Cancelled before it is added: main() still runs, but it skips the gate because isCancelled()
  // is already true, so no open() is needed.
  operation->cancel();
  queue.addOperation(operation);
  ASSERT_TRUE(test::eventually([&] { return operation->isFinished(); }));
  EXPECT_EQ(board.finishedCancelled.load(), 1);
}

} // namespace
} // namespace lmr::dispatch
