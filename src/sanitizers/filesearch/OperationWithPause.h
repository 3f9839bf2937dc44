#pragma once

#include "dispatch/Operation.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace lmr {

// An operation with a pause gate: while `_isPaused` is set, a walk that passes the gate waits,
// until the flag is cleared or the operation is cancelled. Cancelling always releases the gate.
class OperationWithPause : public dispatch::Operation {
public:
  OperationWithPause() = default;

  // Marks the operation cancelled, then clears `_isPaused` and wakes a walk waiting in the gate.
  void cancel() override;

  // The gate a walk passes before each entry: returns at once unless paused; when paused, waits
  // until the pause ends or the operation is cancelled.
  void waitWhilePaused();

protected:
  // A mutex with its condition variable; `_isPaused` changes only under it. The gate reads the
  // flag without the lock first, so that an unpaused walk (always, in this system) pays no lock
  // per entry.
  struct Condition {
    std::mutex mutex;
    std::condition_variable variable;
  };
  Condition pauseCondition;
  std::atomic<bool> _isPaused{false};
};

} // namespace lmr
