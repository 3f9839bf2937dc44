/*
 * Tests the main queue, which runs submitted blocks either on the thread that calls run() until a
 * block calls stop(), or on whichever thread calls drain(). A wake handler tells a foreign loop
 * that work has arrived. The last test checks that shared() always hands out one serial queue.
 */
#include "dispatch/MainQueue.h"


#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace lmr::dispatch {
namespace {

TEST(MainQueueTest, RunsBlocksInOrderOnTheThreadThatRunsIt) {
  MainQueue queue;
  const auto runner = std::this_thread::get_id();
  std::vector<int> order;
  bool allOnRunner = true;
  // Submitting from a second thread queues blocks while run() is already looping on this thread.
  // The stop block is queued last, so it runs after all 100 blocks and lets run() return.
  std::thread submitter([&] {
    for (int index = 0; index < 100; ++index) {
      queue.async([&, index] {
        order.push_back(index);
        allOnRunner = allOnRunner && std::this_thread::get_id() == runner &&
                      Queue::currentLabel() == MainQueue::label;
      });
    }
    queue.async([&] { queue.stop(); });
  });
  queue.run();
  submitter.join();
  ASSERT_EQ(order.size(), 100U);
  for (int index = 0; index < 100; ++index) {
    EXPECT_EQ(order[static_cast<std::size_t>(index)], index);
  }
  EXPECT_TRUE(allOnRunner);
}

TEST(MainQueueTest, SyncFromAnotherThreadWaitsForTheRunningLoop) {
  MainQueue queue;
  std::atomic<bool> ranInside{false};
  std::thread caller([&] {
    queue.sync([&] { ranInside = queue.isCurrent(); });
    queue.async([&] { queue.stop(); });
  });
  queue.run();
  caller.join();
  EXPECT_TRUE(ranInside);
}

TEST(MainQueueTest, DrainRunsWhatIsPendingAndWakesAForeignLoopOncePerEmptyQueue) {
  MainQueue queue;
  int wakes = 0;
  queue.setWakeHandler([&] { ++wakes; });
  int ran = 0;
  queue.async([&] { ++ran; });
  queue.async([&] { ++ran; });
  // Only the first async into the empty queue wakes the handler; the second finds a block already
  // pending.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(queue.drain(), 2U);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(queue.drain(), 0U);
  queue.async([&] { ++ran; });
  // drain() emptied the queue, so the next async wakes the handler again, which brings the count
  // to 2.
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(queue.drain(), 1U);
}

TEST(MainQueueTest, SharedIsOneQueue) {
  EXPECT_EQ(MainQueue::shared(), MainQueue::shared());
  EXPECT_TRUE(MainQueue::shared()->isSerial());
}

} // namespace
} // namespace lmr::dispatch
