#pragma once

#include <atomic>

namespace lmr::dispatch {

class OperationQueue;

// One unit of work for an OperationQueue, cancellable from any thread. Cancelling never
// interrupts main(): the operation reads isCancelled() between its units of work.
//
// Unlike a block on a queue, an operation handed to a queue always has its main() run, also when
// it was cancelled before it started: an operation that reports its end to someone waiting for
// it (a completion callback) then still reports it, as cancelled.
class Operation {
public:
  Operation() = default;
  virtual ~Operation() = default;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  virtual void cancel() { cancelled_.store(true); }
  bool isCancelled() const { return cancelled_.load(); }
  bool isFinished() const { return finished_.load(); }

protected:
  // The work; runs once, on a worker thread of the queue the operation was added to.
  virtual void main() = 0;

private:
  friend class OperationQueue;
  void start() {
    main();
    finished_.store(true);
  }

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
};

} // namespace lmr::dispatch
