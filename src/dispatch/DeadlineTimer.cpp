#include "dispatch/DeadlineTimer.h"

#include <algorithm>
#include <thread>
#include <tuple>

namespace lmr::dispatch {

DeadlineTimer& DeadlineTimer::shared() {
  static DeadlineTimer* const timer = new DeadlineTimer();
  return *timer;
}

bool DeadlineTimer::firesLater(const Entry& left, const Entry& right) {
  return std::tie(left.deadline, left.sequence) > std::tie(right.deadline, right.sequence);
}

void DeadlineTimer::schedule(std::chrono::steady_clock::time_point deadline,
                             std::shared_ptr<Queue> queue, Block block) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{deadline, nextSequence_++, std::move(queue), std::move(block)});
  std::push_heap(entries_.begin(), entries_.end(), firesLater);
  if (!running_) {
    std::thread([this] { run(); }).detach();
    running_ = true;
  }
  changed_.notify_one();
}

void DeadlineTimer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (entries_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto deadline = entries_.front().deadline;
    if (std::chrono::steady_clock::now() < deadline) {
      // Woken early when an earlier entry arrives; the loop then looks at the heap again.
      changed_.wait_until(lock, deadline);
      continue;
    }
    std::pop_heap(entries_.begin(), entries_.end(), firesLater);
    {
      Entry due = std::move(entries_.back());
      entries_.pop_back();
      lock.unlock();
      due.queue->async(std::move(due.block));
      // The entry's queue reference goes before the lock is taken again: it may be the last.
    }
    lock.lock();
  }
}

} // namespace lmr::dispatch
