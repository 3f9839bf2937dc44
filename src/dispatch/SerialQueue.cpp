#include "dispatch/SerialQueue.h"

#include "dispatch/WorkerPool.h"

namespace lmr::dispatch {

void SerialQueue::async(Block block) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(block));
    if (held_) {
      return;
    }
    held_ = true;
  }
  startDrain();
}

void SerialQueue::asyncDrainingHere(Block block) {
  {
    std::lock_guard lock(mutex_);
    if (held_) {
      pending_.push_back(std::move(block));
      return;
    }
    held_ = true;
  }
  // A block may drop the last other reference to this queue; it is still needed afterwards.
  const std::shared_ptr<Queue> keepAlive = shared_from_this();
  for (int ran = 0;; ++ran) {
    runBlock(block);
    // Its captures go now, as they would on a worker.
    block = nullptr;
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      held_ = false;
      return;
    }
    if (ran + 1 == maxDrainedHere) {
      break;
    }
    block = std::move(pending_.front());
    pending_.pop_front();
  }
  // The queue stays held: a worker goes on with what is left.
  startDrain();
}

bool SerialQueue::runWithoutWaiting(const Block& block) {
  {
    std::lock_guard lock(mutex_);
    // Blocks pending or running come first: this one waits for its turn behind them.
    if (held_) {
      return false;
    }
    held_ = true;
  }
  // The block may drop the last other reference to this queue; it is still needed afterwards.
  const std::shared_ptr<Queue> keepAlive = shared_from_this();
  runBlock(block);
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      held_ = false;
      return true;
    }
  }
  // Blocks submitted while this one ran: the queue stays held and a worker takes them on.
  startDrain();
  return true;
}

void SerialQueue::startDrain() {
  WorkerPool::shared().submit(
      [self = std::static_pointer_cast<SerialQueue>(shared_from_this())] { self->drain(); });
}

void SerialQueue::drain() {
  for (;;) {
    Block block;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        held_ = false;
        return;
      }
      block = std::move(pending_.front());
      pending_.pop_front();
    }
    runBlock(block);
  }
}

} // namespace lmr::dispatch
