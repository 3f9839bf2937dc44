/*
 * Gives wall-clock and steady-clock readings, and sleepers that wait on the steady clock until a
 * deadline or a wake().
 */
#include "platform/linux/LinuxClock.h"

#include <condition_variable>
#include <mutex>

namespace lmr::platform {

namespace {

class SteadySleeper final : public Clock::Sleeper {
public:
  void sleepUntil(std::optional<Clock::Uptime> deadline) override {
    std::unique_lock lock(mutex_);
    // The flag keeps a wake() that comes before or during the wait, and the predicate skips
    // spurious wakeups.
    const auto woken = [this] { return woken_; };
    // A deadline equal to Uptime::max() is treated like no deadline.
    if (deadline && *deadline != Clock::Uptime::max()) {
      condition_.wait_until(lock, *deadline, woken);
    } else {
      condition_.wait(lock, woken);
    }
    // The wake is consumed here, so the next sleep waits again.
    woken_ = false;
  }

  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    condition_.notify_one();
  }

private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool woken_ = false;
};

} // namespace

Clock::WallTime LinuxClock::now() const {
  return std::chrono::system_clock::now();
}

Clock::Uptime LinuxClock::uptime() const {
  return std::chrono::steady_clock::now();
}

std::unique_ptr<Clock::Sleeper> LinuxClock::makeSleeper() const {
  return std::make_unique<SteadySleeper>();
}

} // namespace lmr::platform
