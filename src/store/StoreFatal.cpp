/*
 * Ends the process on a program fault. The handler sits in one process-wide slot behind a mutex,
 * and setFatalHandler() swaps it. fatal() logs, flushes, calls a copy of the handler, then aborts.
 */
#include "store/StoreFatal.h"

#include "foundation/QLog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace lmr::store {

namespace {

struct HandlerSlot {
  std::mutex mutex;
  FatalHandler handler;
};

HandlerSlot& slot() {
  static HandlerSlot instance;
  return instance;
}

[[noreturn]] void abortWith(const std::string& message) {
  std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

} // namespace

FatalHandler setFatalHandler(FatalHandler handler) {
  std::lock_guard lock(slot().mutex);
  return std::exchange(slot().handler, std::move(handler));
}

void fatal(const std::string& message) {
  QLog("Fatal error: %@", message);
  logging::flush();
  FatalHandler handler;
  {
    std::lock_guard lock(slot().mutex);
    // The copy is called after the lock is released, so a handler that calls setFatalHandler()
    // does not deadlock on this mutex.
    handler = slot().handler;
  }
  if (handler) {
    handler(message);
  }
  abortWith(message);
}

} // namespace lmr::store
