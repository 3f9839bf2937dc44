#pragma once

#include <chrono>

namespace lmr {

// Gives the memory freed by a burst of work back to the system. After a flood of requests or a
// large purge, what the work held is freed but stays inside the allocator: spread over the
// per-thread heaps of the threads that served it, much of it in small free chunks that are
// never merged, so the daemon's resident size would stay at its peak. Asked when a connection
// ends or a scan or purge is done; the asks of one burst share one trim, made a moment later on
// a background queue.
class FreedMemory {
public:
  static constexpr std::chrono::seconds trimDelay{1};

  // From any thread: a trim runs trimDelay from now unless one is waiting already.
  static void returnSoon();
};

} // namespace lmr
