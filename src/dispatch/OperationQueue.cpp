/*
 * Limits concurrency itself rather than through the underlying queue. addOperation() queues the
 * operation with the submitter's context and starts a drain job only while fewer than the maximum
 * are running. Each job moves operations from waiting to running, starts them, and removes them
 * when they finish. The waiting deque, the running list and the job count live in a shared State
 * that the jobs hold, so they outlive this object.
 */
#include "dispatch/OperationQueue.h"

#include <algorithm>
#include <utility>

namespace lmr::dispatch {

OperationQueue::OperationQueue(std::string label, QoS qos, std::size_t maxConcurrentOperationCount)
    : queue_(Queue::concurrent(std::move(label), qos)),
      maxConcurrent_(std::max<std::size_t>(1, maxConcurrentOperationCount)) {}

OperationQueue::~OperationQueue() {
  cancelAllOperations();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) {
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back(Waiting{std::move(operation)});
    if (state_->workers == maxConcurrent_) {
      return;
    }
    ++state_->workers;
  }
  queue_->async([state = state_] { drain(state); });
}

void OperationQueue::cancelAllOperations() {
  std::vector<std::shared_ptr<Operation>> added;
  {
    std::lock_guard lock(state_->mutex);
    added.reserve(state_->waiting.size() + state_->running.size());
    for (const Waiting& waiting : state_->waiting) {
      added.push_back(waiting.operation);
    }
    for (const auto& operation : state_->running) {
      added.push_back(operation);
    }
  }
  // Outside the lock: an operation's cancel() may take locks of its own.
  for (const auto& operation : added) {
    operation->cancel();
  }
}

void OperationQueue::drain(const std::shared_ptr<State>& state) {
  for (;;) {
    Waiting next;
    {
      std::lock_guard lock(state->mutex);
      if (state->waiting.empty()) {
        --state->workers;
        return;
      }
      next = std::move(state->waiting.front());
      state->waiting.pop_front();
      state->running.push_back(next.operation);
    }
    const std::shared_ptr<Operation> operation = std::move(next.operation);
    {
      const TaskContext context(next.context);
      operation->start();
    }
    std::lock_guard lock(state->mutex);
    // Removed once main() has returned, so cancelAllOperations() no longer reaches a finished
    // operation.
    std::erase(state->running, operation);
  }
}

} // namespace lmr::dispatch
