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

bool SerialQueue::takeHeld(Block& block) {
  if (held_) {
    pending_.push_back(std::move(block));
    return false;
  }
  held_ = true;
  if (!pending_.empty()) {
    pending_.push_back(std::move(block));
    block = std::move(pending_.front());
    pending_.pop_front();
  }
  return true;
}

void SerialQueue::asyncDrainingHere(Block block, const Block& betweenTurns) {
  // A block may drop the last other reference to this queue; it is still needed afterwards.
  const std::shared_ptr<Queue> keepAlive = shared_from_this();
  {
    std::lock_guard lock(mutex_);
    if (!takeHeld(block)) {
      return;
    }
  }
  int ran = 0;
  for (;;) {
    const TurnEnd end = runTurn(std::move(block), ran);
    if (betweenTurns) {
      betweenTurns();
    }
    if (end != TurnEnd::letGoWithBlocksLeft) {
      return;
    }
    std::lock_guard lock(mutex_);
    // Taken meanwhile, or emptied by whoever took it: nothing is left to this caller.
    if (held_ || pending_.empty()) {
      return;
    }
    held_ = true;
    block = std::move(pending_.front());
    pending_.pop_front();
  }
}

bool SerialQueue::runWithoutWaiting(const Block& block) {
  {
    std::lock_guard lock(mutex_);
    // Blocks pending or running come first: this one waits for its turn behind them.
    if (held_ || !pending_.empty()) {
      return false;
    }
    held_ = true;
  }
  const std::shared_ptr<Queue> keepAlive = shared_from_this();
  runBlock(block);
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      held_ = false;
      return true;
    }
  }
  // Blocks submitted meanwhile: the queue stays held and a worker goes on with them.
  startDrain();
  return true;
}

SerialQueue::TurnEnd SerialQueue::runTurn(Block first, int& ran) {
  Block next = std::move(first);
  for (int inTurn = 1;; ++inTurn) {
    runBlock(next);
    ++ran;
    // Its captures go now, as they would on a worker.
    next = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        held_ = false;
        return TurnEnd::emptied;
      }
      if (ran < maxDrainedHere && inTurn == drainedPerTurn) {
        held_ = false;
        return TurnEnd::letGoWithBlocksLeft;
      }
      if (ran < maxDrainedHere) {
        next = std::move(pending_.front());
        pending_.pop_front();
        continue;
      }
    }
    // The queue stays held and a worker goes on with what is left.
    startDrain();
    return TurnEnd::handedToAWorker;
  }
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
