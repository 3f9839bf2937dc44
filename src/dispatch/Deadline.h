#pragma once

#include <chrono>

namespace lmr::dispatch {

// The point in time `delay` from now on the steady clock. A delay too large to represent gives
// the farthest point instead of overflowing (which would make a "forever" wait return at once).
inline std::chrono::steady_clock::time_point deadlineAfter(std::chrono::nanoseconds delay) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  if (delay <= std::chrono::nanoseconds::zero()) {
    return now;
  }
  const auto room = Clock::time_point::max() - now;
  if (delay >= room) {
    return Clock::time_point::max();
  }
  return now + std::chrono::duration_cast<Clock::duration>(delay);
}

} // namespace lmr::dispatch
