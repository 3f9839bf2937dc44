#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace lmr::platform {

// Time, on two lines: the wall clock, for the dates that are shown, stored and compared with
// stored ones, and a monotonic line that timers count on, so that a change of the wall clock
// neither fires a timer early nor holds it back. Tests replace it with a clock they move by
// hand, so that timers of minutes or days fire without waiting.
class Clock {
public:
  using WallTime = std::chrono::system_clock::time_point;
  using Uptime = std::chrono::steady_clock::time_point;

  // Where one thread sleeps until a point on the monotonic line or until another thread wakes
  // it. A wake that comes while the thread is not sleeping is kept for its next sleep, so a
  // thread that decides to sleep and is woken before it gets there does not miss the wake.
  class Sleeper {
  public:
    virtual ~Sleeper() = default;
    // Returns once the monotonic line has reached `deadline` (never, without one), or the
    // sleeper was woken; it may also return early without either, so the caller checks the
    // time again on return.
    virtual void sleepUntil(std::optional<Uptime> deadline) = 0;
    virtual void wake() = 0;
  };

  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  virtual Uptime uptime() const = 0;
  // One sleeper for one sleeping thread.
  virtual std::unique_ptr<Sleeper> makeSleeper() const = 0;
};

} // namespace lmr::platform
