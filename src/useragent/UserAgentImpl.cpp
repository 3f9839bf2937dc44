/*
 * Answers the agent's "updateITunesLibrary" request by running the iTunesHelper script class on a
 * serial queue of its own, with a time limit. The queue, mutex and "waiting" flag live in one
 * process-wide object shared by every connection. The flag keeps at most one update queued and not
 * yet started.
 */
#include "useragent/UserAgentImpl.h"

#include "dispatch/Queue.h"
#include "foundation/QLog.h"
#include "useragent/AppleScriptHelper.h"

#include <memory>
#include <mutex>

namespace lmr::useragent {

namespace {

// The library updates of the process, whichever connection asked for them.
struct LibraryUpdates {
  const std::shared_ptr<dispatch::Queue> queue =
      dispatch::Queue::serial("com.northwick.lmr.userAgent.iTunesHelper");
  std::mutex mutex;
  // An update is queued and has not started yet.
  bool waiting = false;
};

LibraryUpdates& libraryUpdates() {
  // Never destroyed: an update may still run while the process ends.
  static LibraryUpdates* const updates = new LibraryUpdates();
  return *updates;
}

void runITunesHelper(std::chrono::milliseconds timeLimit) {
  const std::shared_ptr<AppleScriptHelper> helper = AppleScriptHelper::sharedInstance();
  // No helper, or no script class in the bundle, means there is nothing to run and nothing is
  // logged.
  if (!helper || !helper->iTunes()) {
    return;
  }
  switch (helper->iTunes()->send("updateITunesLibrary", timeLimit)) {
  case platform::ScriptOutcome::finished:
    break;
  case platform::ScriptOutcome::endedPastTheLimit:
    QLog("iTunesHelper was ended: it ran longer than %@ ms", timeLimit.count());
    break;
  case platform::ScriptOutcome::notStarted:
    QLog("iTunesHelper could not be started");
    break;
  }
}

} // namespace

void UserAgentImpl::updateITunesLibrary() {
  QLog("updateITunesLibrary called");
  LibraryUpdates& updates = libraryUpdates();
  {
    std::lock_guard lock(updates.mutex);
    // A request that arrives while an update is queued but not started is dropped, since the
    // queued run will cover it.
    if (updates.waiting) {
      return;
    }
    updates.waiting = true;
  }
  // The closure captures the time limit by value and not this, so it can run after this object is
  // gone.
  updates.queue->async([&updates, timeLimit = scriptTimeLimit_] {
    {
      std::lock_guard lock(updates.mutex);
      // Cleared before the script runs, so a request arriving during the run queues one more run
      // after it instead of being lost.
      updates.waiting = false;
    }
    runITunesHelper(timeLimit);
  });
}

bool UserAgentImpl::perform(std::string_view selector) {
  // Any other selector returns false, leaving it to the caller.
  if (selector == "updateITunesLibrary") {
    updateITunesLibrary();
    return true;
  }
  return false;
}

} // namespace lmr::useragent
