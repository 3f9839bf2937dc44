#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lmr::dispatch {

// A counting semaphore; wait() blocks without spinning.
class Semaphore {
public:
  explicit Semaphore(long value = 0) : value_(value) {}

  void signal();
  void wait();
  // Returns false when the timeout passed without a signal.
  bool waitFor(std::chrono::nanoseconds timeout);

private:
  std::mutex mutex_;
  std::condition_variable condition_;
  long value_;
};

} // namespace lmr::dispatch
