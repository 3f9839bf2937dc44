#include "dispatch/Semaphore.h"

#include "dispatch/Deadline.h"

namespace lmr::dispatch {

void Semaphore::signal() {
  std::lock_guard lock(mutex_);
  ++value_;
  // Notified under the lock: a waiter that returns may destroy the semaphore at once.
  condition_.notify_one();
}

void Semaphore::wait() {
  std::unique_lock lock(mutex_);
  condition_.wait(lock, [this] { return value_ > 0; });
  --value_;
}

bool Semaphore::waitFor(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!condition_.wait_until(lock, deadlineAfter(timeout), [this] { return value_ > 0; })) {
    return false;
  }
  --value_;
  return true;
}

} // namespace lmr::dispatch
