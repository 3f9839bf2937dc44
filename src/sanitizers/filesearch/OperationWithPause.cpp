/*
 * Cancelling releases the pause gate; the gate blocks a walk only while the pause flag is set.
 */
#include "sanitizers/filesearch/OperationWithPause.h"

namespace lmr {

void OperationWithPause::cancel() {
  dispatch::Operation::cancel();
  std::lock_guard lock(pauseCondition.mutex);
  if (_isPaused.load()) {
    _isPaused.store(false);
    pauseCondition.variable.notify_all();
  }
}

void OperationWithPause::waitWhilePaused() {
  if (!_isPaused.load()) {
    return;
  }
  std::unique_lock lock(pauseCondition.mutex);
  // Looped against spurious wakeups; cancel clears the flag under this mutex before notifying, so
  // no wake is lost.
  while (_isPaused && !isCancelled()) {
    pauseCondition.variable.wait(lock);
  }
}

} // namespace lmr
