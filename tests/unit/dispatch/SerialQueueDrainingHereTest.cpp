/*
 * Tests asyncDrainingHere. On an idle serial queue the caller's thread takes the queue, runs its
 * block, then runs blocks that others submit meanwhile, in order and up to
 * SerialQueue::maxDrainedHere. It works in turns of drainedPerTurn, and an optional second
 * callback runs between turns with the queue free. On a busy serial queue, and on a concurrent
 * queue, the block is taken asynchronously instead.
 */
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "dispatch/SerialQueue.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lmr::dispatch {
namespace {

using test::patience;

TEST(SerialQueueDrainingHereTest, AnIdleQueueRunsTheBlockOnTheCallerBeforeItReturns) {
  const auto queue = Queue::serial("test.serial.here.idle");
  std::thread::id ranOn;
  std::string label;
  queue->asyncDrainingHere([&] {
    ranOn = std::this_thread::get_id();
    label = Queue::currentLabel();
  });
  // On an idle queue the block ran on the caller before asyncDrainingHere returned.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(label, "test.serial.here.idle");
  // Once the call has returned, the caller no longer holds the queue.
  EXPECT_FALSE(queue->isCurrent());
}

TEST(SerialQueueDrainingHereTest, ABusyQueueTakesTheBlockInItsTurnElsewhere) {
  const auto queue = Queue::serial("test.serial.here.busy");
  Semaphore holding;
  Semaphore release;
  queue->async([&] {
    holding.signal();
    release.wait();
  });
  // Waits until the first block is running, so the queue is busy when asyncDrainingHere is called.
  ASSERT_TRUE(holding.waitFor(patience));

  std::atomic<bool> ran{false};
  std::thread::id ranOn;
  Semaphore done;
  queue->asyncDrainingHere([&] {
    ranOn = std::this_thread::get_id();
    ran = true;
    done.signal();
  });
  // The first block still holds the queue, so asyncDrainingHere returned without running the new
  // block.
  EXPECT_FALSE(ran.load()) << "the block overtook the one holding the queue";
  release.signal();
  ASSERT_TRUE(done.waitFor(patience));
  // The block ran on a worker, not on the caller.
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(SerialQueueDrainingHereTest, TheCallerRunsWhatOthersSubmitInOrderUpToTheBound) {
  // Blocks submitted while the caller's block runs: the caller runs them after its own, in
  // order, until the bound; a worker takes the rest and the caller returns.
  const auto queue = Queue::serial("test.serial.here.others");
  // Ten more than the bound, so some blocks must go to a worker.
  constexpr int extra = SerialQueue::maxDrainedHere + 10;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  Semaphore allRan;
  queue->asyncDrainingHere([&] {
    // The other thread submits while the caller holds the queue. Joining it inside the block makes
    // every submitted block pending before the caller's own block ends.
    std::thread other([&] {
      for (int index = 0; index < extra; ++index) {
        queue->async([&, index] {
          std::lock_guard lock(mutex);
          order.push_back(index);
          threads.push_back(std::this_thread::get_id());
          if (index + 1 == extra) {
            allRan.signal();
          }
        });
      }
    });
    other.join();
  });
  ASSERT_TRUE(allRan.waitFor(patience));

  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(extra));
  for (int index = 0; index < extra; ++index) {
    EXPECT_EQ(order[index], index);
  }
  const auto here = std::this_thread::get_id();
  // The caller's own block plus the first maxDrainedHere - 1 extras make up the bound, so those
  // extras ran here.
  for (int index = 0; index + 1 < SerialQueue::maxDrainedHere; ++index) {
    EXPECT_EQ(threads[index], here) << "block " << index;
  }
  // The last block came after the bound was reached and ran on a worker.
  EXPECT_NE(threads.back(), here);
}

TEST(SerialQueueDrainingHereTest, TheCallerLetsTheQueueGoBetweenShortTurns) {
  // Between turns the caller does its own work with the queue free; blocks still pending then go
  // first, in order, to whoever takes the queue: here a sync() made from that very work.
  const auto queue = Queue::serial("test.serial.here.turns");
  // Three turns' worth of blocks, so two turns run here and blocks are left over.
  constexpr int extra = 3 * SerialQueue::drainedPerTurn;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  int ranSinceTurn = 0;
  std::vector<int> turnLengths;
  bool queueWasCurrent = false;
  const auto here = std::this_thread::get_id();
  queue->asyncDrainingHere(
      [&] {
        // Counts the caller's own block as part of the first turn, so that turn is the own block
        // plus drainedPerTurn - 1 extras.
        ++ranSinceTurn;
        for (int index = 0; index < extra; ++index) {
          queue->async([&, index] {
            ++ranSinceTurn;
            order.push_back(index);
            threads.push_back(std::this_thread::get_id());
          });
        }
      },
      [&] {
        // Records how many blocks ran in the turn just ended and resets the counter for the next
        // one.
        turnLengths.push_back(std::exchange(ranSinceTurn, 0));
        queueWasCurrent = queueWasCurrent || queue->isCurrent();
        if (turnLengths.size() == 2) {
          // A sync() made between the second and third turns finds the remaining extras pending.
          // They run first, and the sync block runs after them on this thread.
          queue->sync([&] {
            order.push_back(-1);
            threads.push_back(std::this_thread::get_id());
          });
        }
      });

  // The between-turns callback never saw the queue as current, which shows the caller had let it
  // go.
  EXPECT_FALSE(queueWasCurrent);
  // The first two turns ran here; the sync() of the second let a worker run the rest before it.
  ASSERT_EQ(turnLengths.size(), 2U);
  EXPECT_EQ(turnLengths[0], SerialQueue::drainedPerTurn);
  EXPECT_EQ(turnLengths[1], SerialQueue::drainedPerTurn);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(extra) + 1);
  for (int index = 0; index < extra; ++index) {
    EXPECT_EQ(order[index], index);
  }
  EXPECT_EQ(order.back(), -1) << "the sync() overtook blocks left between turns";
  EXPECT_EQ(threads.back(), here);
  // The first two turns ran here: 2 * drainedPerTurn blocks in total, minus the caller's own
  // block.
  for (int index = 0; index + 1 < 2 * SerialQueue::drainedPerTurn; ++index) {
    EXPECT_EQ(threads[index], here) << "block " << index;
  }
  // The last extra was run by a worker during the sync() in the second turn.
  EXPECT_NE(threads[extra - 1], here);
}

TEST(SerialQueueDrainingHereTest, AnotherCallerBetweenTurnsRunsTheBlocksLeftBeforeItsOwn) {
  const auto queue = Queue::serial("test.serial.here.between");
  // Two more blocks than one turn holds, so blocks are still left after the first turn.
  constexpr int extra = SerialQueue::drainedPerTurn + 2;
  std::vector<int> order;
  bool otherFirst = true;
  queue->asyncDrainingHere(
      [&] {
        for (int index = 0; index < extra; ++index) {
          queue->async([&, index] { order.push_back(index); });
        }
      },
      [&] {
        // Only the first between-turns callback starts another caller; std::exchange clears the
        // flag so that later calls return at once.
        if (!std::exchange(otherFirst, false)) {
          return;
        }
        std::thread other([&] { queue->asyncDrainingHere([&] { order.push_back(-1); }); });
        other.join();
      });
  ASSERT_EQ(order.size(), static_cast<std::size_t>(extra) + 1);
  for (int index = 0; index < extra; ++index) {
    EXPECT_EQ(order[index], index);
  }
  // The other caller's block ran after every block that was left between turns.
  EXPECT_EQ(order.back(), -1);
}

TEST(SerialQueueDrainingHereTest, AConcurrentQueueTakesTheBlockAsynchronously) {
  const auto queue = Queue::concurrent("test.concurrent.here");
  Semaphore release;
  Semaphore done;
  // The block waits on release, which is signalled only after asyncDrainingHere returns. If the
  // call ran the block on this thread, it would never return.
  queue->asyncDrainingHere([&] {
    release.wait();
    done.signal();
  });
  // Returned before the block could finish.
  release.signal();
  EXPECT_TRUE(done.waitFor(patience));
}

} // namespace
} // namespace lmr::dispatch
