#include "daemon/FreedMemory.h"

#include "daemon/Scheduler.h"
#include "dispatch/Queue.h"
#include "models/Date.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>

namespace lmr {

namespace {

std::atomic<bool> trimWaiting{false};

} // namespace

void FreedMemory::returnSoon() {
  if (trimWaiting.exchange(true)) {
    return;
  }
  const Date now = Date::now();
  Scheduler::shared().schedule(
      Date{now.timeIntervalSince1970 + static_cast<double>(trimDelay.count())}, trimDelay,
      dispatch::Queue::global(dispatch::QoS::background), [] {
        // Cleared first: a burst that goes on meanwhile asks for the next trim.
        trimWaiting = false;
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
      });
}

} // namespace lmr
