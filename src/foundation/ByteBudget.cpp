#include "foundation/ByteBudget.h"

#include <algorithm>

namespace lmr {

bool ByteBudget::take(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes > limit_ - used_) {
    return false;
  }
  used_ += bytes;
  return true;
}

void ByteBudget::give(std::size_t bytes) {
  bool roomMade = false;
  {
    std::lock_guard lock(mutex_);
    roomMade = used_ >= limit_ && used_ - std::min(bytes, used_) < limit_;
    used_ -= std::min(bytes, used_);
  }
  if (roomMade) {
    room_.notify_all();
  }
}

void ByteBudget::charge(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  used_ += bytes;
}

void ByteBudget::waitForRoom(const std::atomic<bool>& stop) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return used_ < limit_ || stop.load(); });
}

void ByteBudget::wake() {
  {
    // Under the lock, so that a waiter about to sleep sees the flag set before or is woken.
    std::lock_guard lock(mutex_);
  }
  room_.notify_all();
}

std::size_t ByteBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

} // namespace lmr
