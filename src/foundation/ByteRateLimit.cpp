/*
 * A token bucket refilled by the time since the last call, at bytesPerSecond_ and capped at
 * burst_. A `now` no later than updated_ refills nothing and leaves updated_ unchanged.
 */
#include "foundation/ByteRateLimit.h"

#include <algorithm>

namespace lmr {

std::chrono::nanoseconds ByteRateLimit::take(std::size_t bytes, Uptime now) {
  const std::lock_guard lock(mutex_);
  if (started_ && now > updated_) {
    const double elapsed = std::chrono::duration<double>(now - updated_).count();
    tokens_ = std::min(burst_, tokens_ + elapsed * bytesPerSecond_);
  }
  if (!started_ || now > updated_) {
    updated_ = now;
    started_ = true;
  }
  tokens_ -= static_cast<double>(bytes);
  if (tokens_ >= 0) {
    return std::chrono::nanoseconds(0);
  }
  // Turns the debt into a wait: 500 bytes owed at 1000 bytes per second gives 0.5 s, that is
  // 500000000 ns.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(-tokens_ / bytesPerSecond_));
}

} // namespace lmr
