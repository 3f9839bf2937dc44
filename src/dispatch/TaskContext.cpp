/*
 * Keeps each thread's word in a thread-local; a TaskContext saves the previous word and restores
 * it when destroyed, so nested scopes unwind in order.
 */
#include "dispatch/TaskContext.h"

namespace lmr::dispatch {

namespace {
thread_local TaskContext::Word wordOfThisThread = 0;
} // namespace

TaskContext::Word TaskContext::current() {
  return wordOfThisThread;
}

TaskContext::TaskContext(Word word) : outer_(wordOfThisThread) {
  wordOfThisThread = word;
}

TaskContext::~TaskContext() {
  wordOfThisThread = outer_;
}

} // namespace lmr::dispatch
