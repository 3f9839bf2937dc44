/*
 * Keeps the running flag, the reopen error and the call journal under one mutex. forceQuit and
 * reopen only append their name and the owner's uid to the journal. Neither one changes the
 * running flag.
 */
#include "support/FakePhotosApplication.h"

namespace lmr::test {

void FakePhotosApplication::setRunning(bool running) {
  const std::lock_guard lock(mutex_);
  running_ = running;
}

void FakePhotosApplication::failReopen(std::error_code error) {
  const std::lock_guard lock(mutex_);
  reopenError_ = error;
}

std::vector<std::string> FakePhotosApplication::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

bool FakePhotosApplication::isRunning() const {
  const std::lock_guard lock(mutex_);
  return running_;
}

platform::SignalOutcome FakePhotosApplication::forceQuit(uid_t owner) const {
  const std::lock_guard lock(mutex_);
  calls_.push_back("forceQuit " + std::to_string(owner));
  // Returns a value-initialized SignalOutcome.
  return {};
}

std::error_code FakePhotosApplication::reopen(uid_t owner) const {
  const std::lock_guard lock(mutex_);
  calls_.push_back("reopen " + std::to_string(owner));
  // An empty error_code unless failReopen has set one.
  return reopenError_;
}

} // namespace lmr::test
