/*
 * Tests work items made by WorkItem::make. Cancelling one before it starts skips its block but
 * still finishes the item and fires its notification, while cancelling during a run only sets a
 * flag the block can read. wait and waitFor report completion, and perform runs the block once on
 * the caller. A notification runs on its own queue after the block, whenever it was registered.
 * Cancel and perform release the block's captures, which breaks a cycle where the block holds its
 * own item.
 */
#include "dispatch/WorkItem.h"

#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

namespace lmr::dispatch {
namespace {

using test::patience;

struct CancelCase {
  const char* name;
  friend void PrintTo(const CancelCase& each, std::ostream* out) { *out << each.name; }
  bool cancelWhileQueued; // otherwise before it is submitted
};

class WorkItemCancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(WorkItemCancelTest, ItemCancelledBeforeItStartsNeverRunsButStillFinishes) {
  const auto queue = Queue::serial("test.item.cancelled");
  const auto ran = std::make_shared<std::atomic<bool>>(false);
  const auto notified = std::make_shared<Semaphore>();
  const auto gate = std::make_shared<Semaphore>();
  const auto item = WorkItem::make([ran] { *ran = true; });
  // Registered before submission; it must still fire even though the block never runs.
  item->notify(queue, [notified] { notified->signal(); });

  // This block holds the serial queue until the gate opens, so in the whileQueued case the item is
  // still pending when it is cancelled.
  queue->async([gate] { gate->wait(); });
  if (!GetParam().cancelWhileQueued) {
    item->cancel();
  }
  queue->async(item);
  if (GetParam().cancelWhileQueued) {
    item->cancel();
  }
  gate->signal();

  // The cancelled item still finishes, so waitFor succeeds.
  ASSERT_TRUE(item->waitFor(patience));
  EXPECT_FALSE(*ran);
  EXPECT_TRUE(item->isCancelled());
  EXPECT_TRUE(notified->waitFor(patience));
}

INSTANTIATE_TEST_SUITE_P(When, WorkItemCancelTest,
                         ::testing::Values(CancelCase{"beforeSubmission", false},
                                           CancelCase{"whileQueued", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WorkItemTest, CancelDuringTheRunIsSeenByTheBlockWhichRunsOn) {
  const auto queue = Queue::serial("test.item.running");
  struct Shared {
    Semaphore started;
    Semaphore proceed;
    // A weak pointer, so the block does not keep its own item alive.
    std::weak_ptr<WorkItem> item;
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> reachedEnd{false};
  };
  const auto shared = std::make_shared<Shared>();
  const auto item = WorkItem::make([shared] {
    shared->started.signal();
    shared->proceed.wait();
    // The block only reads the flag; cancel does not stop it, so it still reaches the end.
    if (const auto self = shared->item.lock()) {
      shared->sawCancel = self->isCancelled();
    }
    shared->reachedEnd = true;
  });
  shared->item = item;
  queue->async(item);
  ASSERT_TRUE(shared->started.waitFor(patience));
  // Cancels after the block has started, while it waits at proceed.
  item->cancel();
  shared->proceed.signal();
  ASSERT_TRUE(item->waitFor(patience));
  EXPECT_TRUE(shared->sawCancel);
  EXPECT_TRUE(shared->reachedEnd);
}

TEST(WorkItemTest, WaitReturnsOnceTheItemRanOnItsQueue) {
  const auto queue = Queue::concurrent("test.item.wait");
  int value = 0;
  const auto item = WorkItem::make([&value] { value = 7; });
  queue->async(item);
  item->wait();
  EXPECT_EQ(value, 7);
}

TEST(WorkItemTest, WaitForGivesUpOnAnItemNobodyPerforms) {
  // Never submitted or performed, so the item never finishes.
  const auto item = WorkItem::make([] {});
  EXPECT_FALSE(item->waitFor(std::chrono::milliseconds(20)));
}

TEST(WorkItemTest, PerformRunsOnTheCallingThreadAndOnlyOnce) {
  int runs = 0;
  const auto item = WorkItem::make([&runs] { ++runs; });
  item->perform();
  // The second perform does not run the block again.
  item->perform();
  EXPECT_EQ(runs, 1);
  // The item has finished, so even a zero timeout succeeds.
  EXPECT_TRUE(item->waitFor(std::chrono::nanoseconds::zero()));
}

struct NotifyCase {
  const char* name;
  friend void PrintTo(const NotifyCase& each, std::ostream* out) { *out << each.name; }
  bool registerAfterFinish;
};

class WorkItemNotifyTest : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(WorkItemNotifyTest, NotificationRunsOnItsQueueAfterTheBlock) {
  const auto itemQueue = Queue::serial("test.item.work");
  const auto notifyQueue = Queue::serial("test.item.notify");
  struct Shared {
    std::atomic<bool> blockRan{false};
    std::atomic<bool> blockRanFirst{false};
    std::string label;
    Semaphore notified;
  };
  const auto shared = std::make_shared<Shared>();
  const auto item = WorkItem::make([shared] { shared->blockRan = true; });
  auto notification = [shared] {
    // Records whether the block had already run when the notification started.
    shared->blockRanFirst = shared->blockRan.load();
    shared->label = Queue::currentLabel();
    shared->notified.signal();
  };
  // In the afterFinish case the notification is registered after the item finished, and it must
  // still run.
  if (GetParam().registerAfterFinish) {
    itemQueue->async(item);
    ASSERT_TRUE(item->waitFor(patience));
    item->notify(notifyQueue, notification);
  } else {
    item->notify(notifyQueue, notification);
    itemQueue->async(item);
  }
  ASSERT_TRUE(shared->notified.waitFor(patience));
  EXPECT_TRUE(shared->blockRanFirst);
  EXPECT_EQ(shared->label, "test.item.notify");
}

INSTANTIATE_TEST_SUITE_P(Registered, WorkItemNotifyTest,
                         ::testing::Values(NotifyCase{"beforeFinish", false},
                                           NotifyCase{"afterFinish", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The blocks below hold their own item, as blocks that check for cancellation often do; only
// that cycle keeps the item alive.
TEST(WorkItemTest, CancelReleasesTheCapturesOfAnItemThatNeverRuns) {
  std::weak_ptr<int> weakToken;
  std::weak_ptr<WorkItem> weakItem;
  {
    const auto token = std::make_shared<int>(1);
    const auto holder = std::make_shared<std::shared_ptr<WorkItem>>();
    // The item owns the block, the block owns holder, and holder owns the item.
    const auto item = WorkItem::make([holder, token] { (void)(*holder)->isCancelled(); });
    *holder = item;
    weakToken = token;
    weakItem = item;
  }
  ASSERT_FALSE(weakItem.expired());
  // Cancelling must drop the never-run block, which frees holder and token and so breaks the
  // cycle.
  weakItem.lock()->cancel();
  EXPECT_TRUE(weakItem.expired());
  EXPECT_TRUE(weakToken.expired());
}

TEST(WorkItemTest, PerformReleasesTheCapturesOnceTheBlockRan) {
  std::weak_ptr<WorkItem> weakItem;
  {
    const auto holder = std::make_shared<std::shared_ptr<WorkItem>>();
    const auto item = WorkItem::make([holder] { (void)(*holder)->isCancelled(); });
    *holder = item;
    weakItem = item;
  }
  // perform runs the block and then drops it, releasing holder and with it the last reference to
  // the item.
  weakItem.lock()->perform();
  EXPECT_TRUE(weakItem.expired());
}

} // namespace
} // namespace lmr::dispatch
