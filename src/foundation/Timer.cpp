/*
 * Runs each scheduled timer on a detached thread that sleeps on the clock's sleeper until the
 * deadline, then posts the action to the given queue. The thread, the posted block and the Timer
 * share one State whose mutex guards the valid flag, so invalidate() can cut short the wait or
 * stop a posted action.
 */
#include "foundation/Timer.h"

#include <thread>

namespace lmr {

struct Timer::State {
  mutable std::mutex mutex;
  bool valid = true;
  std::unique_ptr<platform::Clock::Sleeper> sleeper;
};

std::shared_ptr<Timer> Timer::scheduledTimer(const std::shared_ptr<platform::Clock>& clock,
                                             std::chrono::duration<double> interval,
                                             std::shared_ptr<dispatch::Queue> runLoop,
                                             Action action) {
  auto state = std::make_shared<State>();
  // Made here, so that the clock knows of the sleeper before this returns.
  state->sleeper = clock->makeSleeper();
  const auto deadline =
      clock->uptime() + std::chrono::duration_cast<platform::Clock::Uptime::duration>(interval);
  std::thread([state, clock, deadline, runLoop = std::move(runLoop),
               action = std::move(action)]() mutable {
    // sleepUntil may return before the deadline, as when invalidate() wakes it, so the uptime and
    // the flag are checked again.
    while (clock->uptime() < deadline) {
      {
        std::lock_guard lock(state->mutex);
        if (!state->valid) {
          break;
        }
      }
      state->sleeper->sleepUntil(deadline);
    }
    {
      std::lock_guard lock(state->mutex);
      if (state->valid) {
        // Posted under the lock, and the block checks the flag again, since invalidation may come
        // after posting but before the queue runs it.
        runLoop->async([state, action = std::move(action)] {
          bool valid;
          {
            std::lock_guard lock(state->mutex);
            valid = state->valid;
          }
          // Runs outside the lock, so the action may call invalidate() or isValid() itself.
          if (valid) {
            action();
          }
        });
      }
      // Gone from the clock's sleepers once the thread is done with it.
      state->sleeper.reset();
    }
  }).detach();
  return std::shared_ptr<Timer>(new Timer(std::move(state)));
}

Timer::~Timer() {
  invalidate();
}

void Timer::invalidate() {
  std::lock_guard lock(state_->mutex);
  if (state_->valid) {
    state_->valid = false;
    if (state_->sleeper) {
      state_->sleeper->wake();
    }
  }
}

bool Timer::isValid() const {
  std::lock_guard lock(state_->mutex);
  return state_->valid;
}

} // namespace lmr
