#include "dispatch/SerialQueue.h"

#include "dispatch/WorkerPool.h"

namespace lmr::dispatch {

void SerialQueue::async(Block block) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(Task{std::move(block)});
    if (held_) {
      return;
    }
    held_ = true;
  }
  startDrain();
}

bool SerialQueue::takeHeld(Task& task) {
  if (held_) {
    pending_.push_back(std::move(task));
    return false;
  }
  held_ = true;
  if (!pending_.empty()) {
    pending_.push_back(std::move(task));
    task = std::move(pending_.front());
    pending_.pop_front();
  }
  return true;
}

void SerialQueue::asyncDrainingHere(Block block, const Block& betweenTurns) {
  // A block may drop the last other reference to this queue; it is still needed afterwards.
  const std::shared_ptr<Queue> keepAlive = shared_from_this();
  Task task{std::move(block)};
  {
    std::lock_guard lock(mutex_);
    if (!takeHeld(task)) {
      return;
    }
  }
  int ran = 0;
  for (;;) {
    const TurnEnd end = runTurn(std::move(task), ran);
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
    task = std::move(pending_.front());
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

SerialQueue::TurnEnd SerialQueue::runTurn(Task first, int& ran) {
  Task next = std::move(first);
  for (int inTurn = 1;; ++inTurn) {
    runTask(next);
    ++ran;
    // Its captures go now, as they would on a worker.
    next.block = nullptr;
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
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        held_ = false;
        return;
      }
      task = std::move(pending_.front());
      pending_.pop_front();
    }
    runTask(task);
  }
}

} // namespace lmr::dispatch
