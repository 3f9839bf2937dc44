/*
 * Blocks SIGTERM and SIGINT and takes them synchronously through sigwait rather than a handler.
 */
#include "daemon/EndingSignals.h"

#include <csignal>

#include <pthread.h>

namespace lmr {

namespace {

sigset_t endingSignalSet() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

} // namespace

void blockEndingSignals() {
  const sigset_t signals = endingSignalSet();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

const char* waitForEndingSignal() {
  const sigset_t signals = endingSignalSet();
  for (;;) {
    int received = 0;
    // A failed sigwait is retried. Only the two blocked signals can come back, so anything but
    // SIGINT is named SIGTERM.
    if (sigwait(&signals, &received) == 0) {
      return received == SIGINT ? "SIGINT" : "SIGTERM";
    }
  }
}

} // namespace lmr
