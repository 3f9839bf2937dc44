#include "foundation/ByteBudget.h"

#include <algorithm>

namespace lmr {

bool ByteBudget::take(std::size_t bytes) {
  if (!takeHere(bytes)) {
    return false;
  }
  if (within_ && !within_->take(bytes)) {
    giveHere(bytes);
    return false;
  }
  return true;
}

void ByteBudget::give(std::size_t bytes) {
  giveHere(bytes);
  if (within_) {
    within_->give(bytes);
  }
}

bool ByteBudget::spent() const {
  return used_.load() >= limit_ || (within_ && within_->spent());
}

bool ByteBudget::takeHere(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    if (bytes > limit_ - std::min(used, limit_)) {
      return false;
    }
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void ByteBudget::giveHere(std::size_t bytes) {
  std::size_t used = used_.load();
  std::size_t left = 0;
  do {
    left = used - std::min(bytes, used);
  } while (!used_.compare_exchange_weak(used, left));
  if (used >= limit_ && left < limit_) {
    // Under the lock, so that a waiter about to sleep sees the room or is woken.
    { std::lock_guard lock(mutex_); }
    room_.notify_all();
  }
}

std::size_t ByteBudget::used() const {
  return used_.load();
}

void ByteBudget::charge(std::size_t bytes) {
  used_.fetch_add(bytes);
  if (within_) {
    within_->charge(bytes);
  }
}

void ByteBudget::waitForRoom(const std::atomic<bool>& stop) {
  // Room in one may be gone from the other meanwhile: both are looked at again after each wait.
  while (spent() && !stop.load()) {
    waitForRoomHere(stop);
    if (within_ && !stop.load()) {
      within_->waitForRoom(stop);
    }
  }
}

void ByteBudget::waitForRoomHere(const std::atomic<bool>& stop) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return used_.load() < limit_ || stop.load(); });
}

void ByteBudget::wake() {
  { std::lock_guard lock(mutex_); }
  room_.notify_all();
  if (within_) {
    within_->wake();
  }
}

} // namespace lmr
