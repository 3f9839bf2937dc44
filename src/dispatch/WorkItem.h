#pragma once

#include "dispatch/Queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace lmr::dispatch {

// A block that can be cancelled. Cancelling never interrupts a running block: the block checks
// isCancelled() between its units of work. A cancelled item that has not started yet does not
// run at all.
class WorkItem : public std::enable_shared_from_this<WorkItem> {
public:
  static std::shared_ptr<WorkItem> make(Block block);

  // Also releases the block (and what it captured) when it has not started: a cancelled item
  // that is never performed must not keep its captures, or itself, alive.
  void cancel();
  bool isCancelled() const { return cancelled_.load(); }

  // Runs the block on the calling thread (unless cancelled before it began), then signals
  // waiters and schedules the notifications.
  void perform();
  // Blocks until the item has been performed (or skipped because it was cancelled).
  void wait();
  // Like wait(), but gives up after the timeout; returns whether the item has finished.
  bool waitFor(std::chrono::nanoseconds timeout);
  // Submits the block to the queue once the item has finished.
  void notify(const std::shared_ptr<Queue>& queue, Block block);

private:
  explicit WorkItem(Block block) : block_(std::move(block)) {}

  Block block_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable finishedCondition_;
  bool finished_ = false;
  std::vector<std::pair<std::shared_ptr<Queue>, Block>> notifications_;
};

} // namespace lmr::dispatch
