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
  std::lock_guard lock(mutex_);
  used_ -= std::min(bytes, used_);
}

std::size_t ByteBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

} // namespace lmr
