#pragma once

#include "dispatch/Queue.h"
#include "models/Date.h"
#include "platform/Clock.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lmr {

// One-shot timers with a tolerance, kept by one thread of the scheduler's own that does nothing
// but wait for the next of them. When a timer comes due its action is handed to the dispatch
// queue its caller named, so no caller's code ever runs on the scheduler's thread and a slow
// action cannot hold back another timer.
//
// A timer at date D with tolerance T fires somewhere between D and D + T: the thread wakes at
// the earliest D + T of all pending timers and then fires every timer whose D has come, so
// timers close together share one wake-up. The dates are wall-clock dates; each becomes a wait
// on the clock's monotonic line when it is scheduled, so a later change of the wall clock does
// not move it.
class Scheduler {
public:
  class ActionHolder;
  // A scheduled action, kept by the caller as an opaque value to cancel it.
  using Identity = std::shared_ptr<ActionHolder>;

  // The process-wide scheduler on the platform's clock, made on first use and never destroyed.
  static Scheduler& shared();

  explicit Scheduler(std::shared_ptr<platform::Clock> clock);
  // Ends the thread; actions still pending never run.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Registers the action before it returns. A date that has come already (or is no number)
  // hands the action to its queue at once. A negative tolerance counts as none.
  Identity schedule(Date at, std::chrono::duration<double> tolerance,
                    std::shared_ptr<dispatch::Queue> queue, dispatch::Block action);
  // The timer is gone when this returns. An action that was due at once, has fired (handed to
  // its queue, whether or not it has run there) or was cancelled before is not affected.
  void cancel(const Identity& identity);

private:
  struct Pending {
    Identity holder;
    platform::Clock::Uptime earliest;
    platform::Clock::Uptime latest;
    std::uint64_t sequence;
  };

  void startThreadIfNeeded();
  void run();
  // Under the lock: takes out every timer whose date has come, once the latest moment of one of
  // them has come, in date order and, for equal dates, in the order they were scheduled.
  std::vector<Pending> takeDueTimers(platform::Clock::Uptime now);

  std::shared_ptr<platform::Clock> clock_;
  std::mutex mutex_;
  std::vector<Pending> actions_;
  std::uint64_t nextSequence_ = 0;
  bool stopping_ = false;
  std::unique_ptr<platform::Clock::Sleeper> sleeper_;
  std::thread workerThread_;
};

} // namespace lmr
