#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

namespace lmr {

// Paces the bytes several readers take from their peers together: all connections of one user
// may read `burst` bytes at once and then `bytesPerSecond` on average. A reader past that is
// told how long to wait before it reads again, so that a peer streaming bytes as fast as it can
// costs the daemon a bounded share of its processors instead of keeping a reader busy for each
// of its connections. The time is given by the caller, on the monotonic line. Thread-safe.
class ByteRateLimit {
public:
  using Uptime = std::chrono::steady_clock::time_point;

  ByteRateLimit(double burst, double bytesPerSecond)
      : burst_(burst), bytesPerSecond_(bytesPerSecond), tokens_(burst) {}
  ByteRateLimit(const ByteRateLimit&) = delete;
  ByteRateLimit& operator=(const ByteRateLimit&) = delete;

  // Counts bytes just read; gives how long the reader waits before its next read (zero while
  // the bucket holds enough). The bytes are always counted: they were read already.
  std::chrono::nanoseconds take(std::size_t bytes, Uptime now);

private:
  const double burst_;
  const double bytesPerSecond_;
  std::mutex mutex_;
  // Negative when readers took more than the bucket held: the debt they wait off.
  double tokens_;
  Uptime updated_{};
  bool started_ = false;
};

} // namespace lmr
