/*
 * Keeps pending blocks in a mutex-guarded deque for the main thread. run() waits on a condition
 * variable and runs them one by one, drain() swaps out a snapshot and runs that, and async() calls
 * the wake handler only when the deque goes from empty to non-empty.
 */
#include "dispatch/MainQueue.h"

namespace lmr::dispatch {

std::shared_ptr<MainQueue> MainQueue::shared() {
  // Never destroyed: blocks may still be submitted while the process exits.
  static const auto* const queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
  return *queue;
}

void MainQueue::async(Block block) {
  std::function<void()> wake;
  {
    const std::lock_guard lock(mutex_);
    const bool wasEmpty = pending_.empty();
    pending_.push_back(Task{std::move(block)});
    // Only the first block of a burst wakes the foreign loop, since one drain() takes them all;
    // the handler is copied here and called after the lock is released.
    if (wasEmpty) {
      wake = wakeHandler_;
    }
  }
  arrived_.notify_one();
  if (wake) {
    wake();
  }
}

void MainQueue::run() {
  std::unique_lock lock(mutex_);
  // Reset on entry, so run() can be called again after an earlier stop().
  stopped_ = false;
  while (true) {
    arrived_.wait(lock, [this] { return stopped_ || !pending_.empty(); });
    if (stopped_) {
      return;
    }
    const Task task = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    runTask(task);
    lock.lock();
  }
}

void MainQueue::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  arrived_.notify_all();
}

std::size_t MainQueue::drain() {
  std::deque<Task> taken;
  {
    const std::lock_guard lock(mutex_);
    taken.swap(pending_);
  }
  for (const Task& task : taken) {
    runTask(task);
  }
  return taken.size();
}

void MainQueue::setWakeHandler(std::function<void()> handler) {
  const std::lock_guard lock(mutex_);
  wakeHandler_ = std::move(handler);
}

} // namespace lmr::dispatch
