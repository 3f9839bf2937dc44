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
  runHeld(block, maxDrainedHere);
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
  runHeld(block, 1);
  return true;
}

void SerialQueue::runHeld(const Block& first, int limit) {
  // A block may drop the last other reference to this queue; it is still needed afterwards.
  const std::shared_ptr<Queue> keepAlive = shared_from_this();
  const Block* next = &first;
  Block taken;
  for (int ran = 1;; ++ran) {
    runBlock(*next);
    // Its captures go now, as they would on a worker.
    taken = nullptr;
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      held_ = false;
      return;
    }
    if (ran == limit) {
      break;
    }
    taken = std::move(pending_.front());
    pending_.pop_front();
    next = &taken;
  }
  // Blocks submitted meanwhile are left: the queue stays held and a worker goes on with them.
  startDrain();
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
