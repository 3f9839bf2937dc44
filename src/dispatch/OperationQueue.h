#pragma once

#include "dispatch/Operation.h"
#include "dispatch/Queue.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lmr::dispatch {

// Runs operations in the order they were added, at most `maxConcurrentOperationCount` at once,
// on the worker threads of one concurrent queue of the given quality of service, each in the
// task context of the thread that added it.
//
// Operations added to the queue run to the end of their main() whatever happens to the queue:
// releasing the queue cancels every operation still in it (waiting or running), and the waiting
// ones are still started, so each sees its cancellation and ends as it would on cancelAll.
class OperationQueue {
public:
  OperationQueue(std::string label, QoS qos, std::size_t maxConcurrentOperationCount);
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void addOperation(std::shared_ptr<Operation> operation);
  // Cancels every operation added and not finished yet, running ones included.
  void cancelAllOperations();

  std::size_t maxConcurrentOperationCount() const { return maxConcurrent_; }
  QoS qualityOfService() const { return queue_->qos(); }
  const std::string& label() const { return queue_->label(); }

private:
  // Shared with the worker jobs, which outlive the queue object when it is released early.
  struct Waiting {
    std::shared_ptr<Operation> operation;
    TaskContext::Word context = TaskContext::current();
  };
  struct State {
    std::mutex mutex;
    std::deque<Waiting> waiting;
    std::vector<std::shared_ptr<Operation>> running;
    std::size_t workers = 0;
  };

  static void drain(const std::shared_ptr<State>& state);

  std::shared_ptr<Queue> queue_;
  std::size_t maxConcurrent_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace lmr::dispatch
