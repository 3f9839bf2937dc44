#pragma once

#include "dispatch/Queue.h"
#include "platform/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace lmr {

// A one-shot timer on the clock's monotonic line: `interval` after it is scheduled, its action
// is handed to the queue given (the agent's run loop, the daemon's agent link), unless the timer
// was invalidated before it runs there. It waits on a thread of its own, never on a queue.
class Timer {
public:
  using Action = std::function<void()>;

  static std::shared_ptr<Timer> scheduledTimer(const std::shared_ptr<platform::Clock>& clock,
                                               std::chrono::duration<double> interval,
                                               std::shared_ptr<dispatch::Queue> runLoop,
                                               Action action);
  // Invalidates it.
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // The action will not run; it may be running already.
  void invalidate();
  bool isValid() const;

  struct State;

private:
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

} // namespace lmr
