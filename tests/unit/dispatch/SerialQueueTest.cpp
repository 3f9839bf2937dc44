/*
 * Tests serial queues made by Queue::serial. Their blocks never overlap and keep each submitter's
 * order, blocked queues do not starve other queues, and sync() runs after earlier blocks on its
 * caller's thread. A queue stays alive past its last reference only while blocks are pending.
 * Overlap shows up when fetch_add on a running counter finds it nonzero. The order is recorded in
 * plain vectors that only queue blocks touch, relying on the queue's exclusion.
 */
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lmr::dispatch {
namespace {

using test::eventually;
using test::patience;

TEST(SerialQueueTest, RunsOneBlockAtATimeKeepingEachSubmittersOrder) {
  constexpr int submitters = 4;
  constexpr int blocksEach = 500;
  const auto queue = Queue::serial("test.serial.order");
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::pair<int, int>> seen; // touched by the queue's blocks only

  std::vector<std::thread> threads;
  for (int submitter = 0; submitter < submitters; ++submitter) {
    threads.emplace_back([&, submitter] {
      for (int index = 0; index < blocksEach; ++index) {
        queue->async([&, submitter, index] {
          // fetch_add returns the previous count; a nonzero value means another block of this
          // queue was still running.
          if (running.fetch_add(1) != 0) {
            overlapped = true;
          }
          seen.emplace_back(submitter, index);
          // Yielding widens the window in which an overlap would be caught.
          std::this_thread::yield();
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  Semaphore drained;
  // A last block on the serial queue runs after every earlier one, so its signal means all blocks
  // have run.
  queue->async([&] { drained.signal(); });
  ASSERT_TRUE(drained.waitFor(patience));

  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(submitters * blocksEach));
  std::vector<int> expected(submitters, 0);
  // Each submitter's indices must appear as 0, 1, 2 and so on; expected holds the next index for
  // each submitter.
  for (const auto& [submitter, index] : seen) {
    ASSERT_EQ(index, expected[submitter]) << "submitter " << submitter;
    expected[submitter] = index + 1;
  }
}

TEST(SerialQueueTest, QueuesBlockedForeverDoNotHoldBackAnotherQueue) {
  // More blocked queues than a fixed-size thread pool would have.
  constexpr int blockedCount = 32;
  struct Shared {
    Semaphore release;
    Semaphore started;
    std::atomic<bool> laterRan{false};
  };
  const auto shared = std::make_shared<Shared>();
  std::vector<std::shared_ptr<Queue>> blocked;
  for (int index = 0; index < blockedCount; ++index) {
    blocked.push_back(Queue::serial("test.serial.blocked"));
    // Each queue's first block waits on release, and its second block queues behind it and must
    // not run before the release.
    blocked.back()->async([shared] {
      shared->started.signal();
      shared->release.wait();
    });
    blocked.back()->async([shared] { shared->laterRan = true; });
  }
  // Waits until all 32 first blocks are running, so 32 blocks are stuck at once.
  for (int index = 0; index < blockedCount; ++index) {
    ASSERT_TRUE(shared->started.waitFor(patience));
  }

  const auto other = Queue::serial("test.serial.other");
  Semaphore otherRan;
  other->async([&] { otherRan.signal(); });
  // A new queue still gets its block run while the others are stuck.
  EXPECT_TRUE(otherRan.waitFor(patience));
  EXPECT_FALSE(shared->laterRan) << "a block overtook the blocked one on its serial queue";

  // One signal per blocked block; the blocks hold shared by value, so the semaphores outlive this
  // scope.
  for (int index = 0; index < blockedCount; ++index) {
    shared->release.signal();
  }
}

TEST(SerialQueueTest, SyncRunsAfterEarlierBlocksAndReturnsAfterItsBlock) {
  const auto queue = Queue::serial("test.serial.sync");
  std::atomic<int> earlierRan{0};
  for (int index = 0; index < 100; ++index) {
    // The yield makes the blocks take longer, so sync() is likely to find some still pending.
    queue->async([&] {
      std::this_thread::yield();
      ++earlierRan;
    });
  }
  int seenBySync = -1;
  bool ranOnQueue = false;
  queue->sync([&] {
    seenBySync = earlierRan.load();
    ranOnQueue = queue->isCurrent();
  });
  EXPECT_EQ(seenBySync, 100);
  EXPECT_TRUE(ranOnQueue);
}

TEST(SerialQueueTest, SyncOnAnIdleQueueRunsOnTheCallingThreadHoldingTheQueue) {
  const auto queue = Queue::serial("test.serial.sync.idle");
  Semaphore laterRan;
  std::atomic<bool> laterStarted{false};
  std::thread::id ranOn;
  std::string label;
  bool current = false;
  bool laterRanInside = true;
  queue->sync([&] {
    ranOn = std::this_thread::get_id();
    label = Queue::currentLabel();
    current = queue->isCurrent();
    // Submitted while the caller holds the queue: it must wait for the caller, then still run.
    queue->async([&] {
      laterStarted = true;
      laterRan.signal();
    });
    // Gives the async block time to run in case the queue were not held.
    for (int spin = 0; spin < 1000; ++spin) {
      std::this_thread::yield();
    }
    laterRanInside = laterStarted.load();
  });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(label, "test.serial.sync.idle");
  EXPECT_TRUE(current);
  EXPECT_FALSE(queue->isCurrent());
  EXPECT_FALSE(laterRanInside);
  // The async block ran after sync() returned.
  EXPECT_TRUE(laterRan.waitFor(patience));
}

TEST(SerialQueueTest, SyncWhileBlocksArePendingRunsAfterThemOnItsCallersThread) {
  const auto queue = Queue::serial("test.serial.sync.pending");
  Semaphore gate;
  std::vector<std::string> order; // touched by the queue's blocks only
  queue->async([&] {
    gate.wait();
    order.emplace_back("first");
  });
  queue->async([&] { order.emplace_back("second"); });

  Semaphore callerStarted;
  std::thread::id syncRanOn;
  std::thread caller([&] {
    callerStarted.signal();
    queue->sync([&] {
      order.emplace_back("sync");
      syncRanOn = std::this_thread::get_id();
    });
  });
  const std::thread::id callerId = caller.get_id();
  ASSERT_TRUE(callerStarted.waitFor(patience));
  gate.signal();
  caller.join();

  // first and second were queued before the caller thread existed, so the sync block comes after
  // them whatever the timing.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "sync"}));
  // Even after waiting behind other blocks, the sync block ran on the calling thread.
  EXPECT_EQ(syncRanOn, callerId);
}

// Callers that mix async and sync, and callers that only sync (which often find the queue idle),
// all at once: no two blocks overlap, and each sync runs after its caller's earlier blocks.
TEST(SerialQueueTest, SyncAndAsyncFromManyThreadsNeverOverlapAndKeepEachCallersOrder) {
  constexpr int callers = 6;
  constexpr int rounds = 300;
  const auto queue = Queue::serial("test.serial.sync.stress");
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> misordered{false};
  std::vector<int> asyncRan(callers, 0); // touched by the queue's blocks only
  int syncRan = 0;                       // likewise
  auto exclusive = [&] {
    if (running.fetch_add(1) != 0) {
      overlapped = true;
    }
    std::this_thread::yield();
    running.fetch_sub(1);
  };

  std::vector<std::thread> threads;
  for (int caller = 0; caller < callers; ++caller) {
    threads.emplace_back([&, caller] {
      // Even-numbered callers queue an async block before each sync; odd-numbered ones only sync.
      const bool submitsAsync = caller % 2 == 0;
      for (int round = 0; round < rounds; ++round) {
        if (submitsAsync) {
          queue->async([&, caller] {
            exclusive();
            ++asyncRan[caller];
          });
        }
        // expected is how many of this caller's async blocks must already have run. For async
        // callers it is round + 1, because this round's async block comes first; for sync-only
        // callers it is 0, since their slot never changes.
        queue->sync([&, caller, expected = submitsAsync ? round + 1 : 0] {
          exclusive();
          if (asyncRan[caller] != expected) {
            misordered = true;
          }
          ++syncRan;
        });
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // An empty sync works as a barrier: everything queued before it has run.
  queue->sync([] {});

  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(misordered);
  EXPECT_EQ(syncRan, callers * rounds);
  for (int caller = 0; caller < callers; caller += 2) {
    EXPECT_EQ(asyncRan[caller], rounds) << "caller " << caller;
  }
}

TEST(SerialQueueTest, SyncedBlockDoesNotOverlapTheQueuesOtherBlocks) {
  const auto queue = Queue::serial("test.serial.sync.exclusive");
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  auto exclusive = [&] {
    if (running.fetch_add(1) != 0) {
      overlapped = true;
    }
    std::this_thread::yield();
    running.fetch_sub(1);
  };
  std::thread submitter([&] {
    for (int index = 0; index < 200; ++index) {
      // Each async block gets its own copy of the exclusive lambda, which shares the counters by
      // reference.
      queue->async(exclusive);
    }
  });
  for (int index = 0; index < 200; ++index) {
    queue->sync(exclusive);
  }
  submitter.join();
  queue->sync([] {});
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueueTest, PendingBlocksKeepTheQueueAliveAndItIsFreedAfterwards) {
  struct Shared {
    Semaphore gate;
    Semaphore ran;
    std::string label;
  };
  const auto shared = std::make_shared<Shared>();
  std::weak_ptr<Queue> weak;
  {
    const auto queue = Queue::serial("test.serial.orphan");
    weak = queue;
    // The first block holds the queue until the gate opens, which happens after the queue's only
    // reference has gone.
    queue->async([shared] { shared->gate.wait(); });
    queue->async([shared] {
      shared->label = Queue::currentLabel();
      shared->ran.signal();
    });
  }
  // The last outside reference is already gone here, and the pending blocks still run on the
  // queue.
  shared->gate.signal();
  ASSERT_TRUE(shared->ran.waitFor(patience));
  EXPECT_EQ(shared->label, "test.serial.orphan");
  // Freeing the queue gives no signal, so eventually polls the weak pointer.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

TEST(SerialQueueTest, IdleQueueIsFreedWithItsLastReference) {
  std::weak_ptr<Queue> weak;
  {
    const auto queue = Queue::serial("test.serial.idle");
    weak = queue;
    // After sync() the queue is idle, so when the scope ends only the weak pointer is left.
    queue->sync([] {});
  }
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

} // namespace
} // namespace lmr::dispatch
