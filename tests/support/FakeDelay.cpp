/*
 * Records each requested wait, with the label of the current dispatch queue, under a mutex instead
 * of sleeping; waits() returns a copy in call order.
 */
#include "support/FakeDelay.h"

#include "dispatch/Queue.h"

namespace lmr::test {

std::vector<FakeDelay::Wait> FakeDelay::waits() const {
  const std::lock_guard lock(mutex_);
  return waits_;
}

void FakeDelay::wait(std::chrono::nanoseconds duration) const {
  const std::lock_guard lock(mutex_);
  waits_.push_back({duration, dispatch::Queue::currentLabel()});
}

} // namespace lmr::test
