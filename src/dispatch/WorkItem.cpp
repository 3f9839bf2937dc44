/*
 * Runs a block at most once and lets other threads cancel it, wait for it, or attach follow-up
 * blocks to it. perform() takes the block out under mutex_ and runs it unless the item was
 * cancelled. It then sets finished_, wakes waiters and submits the collected notifications to
 * their queues. From then on, notify() submits each new block at once.
 */
#include "dispatch/WorkItem.h"

#include "dispatch/Deadline.h"

namespace lmr::dispatch {

std::shared_ptr<WorkItem> WorkItem::make(Block block) {
  return std::shared_ptr<WorkItem>(new WorkItem(std::move(block)));
}

void WorkItem::cancel() {
  cancelled_.store(true);
  Block released;
  std::lock_guard lock(mutex_);
  released.swap(block_);
  // `released` dies after the lock is released (declared first), outside the critical section.
}

void WorkItem::perform() {
  // The block's captures may hold the last reference to this item.
  const auto self = shared_from_this();
  Block block;
  {
    std::lock_guard lock(mutex_);
    block.swap(block_);
  }
  if (block && !isCancelled()) {
    block();
  }
  // Drops the block's captures before finished_ is set, so waiters wake only after they are
  // released.
  block = nullptr;

  std::vector<std::pair<std::shared_ptr<Queue>, Block>> notifications;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    notifications.swap(notifications_);
    finishedCondition_.notify_all();
  }
  // Each notification is submitted after mutex_ is released, so queue->async never runs under the
  // item's lock.
  for (auto& [queue, notification] : notifications) {
    queue->async(std::move(notification));
  }
}

void WorkItem::wait() {
  std::unique_lock lock(mutex_);
  finishedCondition_.wait(lock, [this] { return finished_; });
}

bool WorkItem::waitFor(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  return finishedCondition_.wait_until(lock, deadlineAfter(timeout), [this] { return finished_; });
}

void WorkItem::notify(const std::shared_ptr<Queue>& queue, Block block) {
  {
    std::unique_lock lock(mutex_);
    // Checked under the lock: a notification is either stored before perform() swaps the list out
    // or sees finished_ and is submitted below. None is lost and none is submitted twice.
    if (!finished_) {
      notifications_.emplace_back(queue, std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

} // namespace lmr::dispatch
