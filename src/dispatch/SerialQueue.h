#pragma once

#include "dispatch/Queue.h"

#include <deque>
#include <mutex>

namespace lmr::dispatch {

// Runs its blocks one at a time in submission order. While it has blocks it holds one pool
// worker, which drains it and is given back when it is empty; that drain job owns a reference,
// so pending blocks keep the queue alive. A sync() that finds the queue idle holds it on the
// caller's thread instead, and hands what was submitted meanwhile to a worker afterwards; so
// does asyncDrainingHere(), which may also leave blocks pending between its turns, and keeps the
// queue alive until they are run or held by another.
class SerialQueue final : public Queue {
public:
  SerialQueue(std::string label, QoS qos) : Queue(std::move(label), qos) {}

  // Most blocks a caller of asyncDrainingHere() runs before it hands the rest to a worker, so
  // that a steady stream from other submitters cannot keep it from its own work for long.
  static constexpr int maxDrainedHere = 64;
  // Most blocks it runs in one turn, before it lets the queue go for its `betweenTurns`.
  static constexpr int drainedPerTurn = 4;

  using Queue::async;
  void async(Block block) override;
  void asyncDrainingHere(Block block, const Block& betweenTurns) override;
  bool isSerial() const override { return true; }

private:
  bool runWithoutWaiting(const Block& block) override;
  // Under mutex_, for a caller that is not running one of its blocks: takes the queue for it,
  // with `task` replaced by the oldest one pending when there are tasks ahead of it, or, when
  // the queue is held, queues `task` and says no.
  bool takeHeld(Task& task);
  // The end of a turn of asyncDrainingHere().
  enum class TurnEnd { emptied, letGoWithBlocksLeft, handedToAWorker };
  // On the thread that has just taken the queue: runs `first`, then what is pending, until the
  // queue is empty (given back), the turn is over (given back with blocks left), or `ran`
  // reaches maxDrainedHere (kept, and a worker goes on with it).
  TurnEnd runTurn(Task first, int& ran);
  void startDrain();
  void drain();

  std::mutex mutex_;
  std::deque<Task> pending_;
  // Whether a block of this queue is running or about to: on a draining worker, or on the
  // thread of a sync() that found the queue idle. Blocks submitted meanwhile only join pending_.
  // Between the turns of asyncDrainingHere() blocks can be pending while no one holds the queue:
  // the first to come takes them, in order, before its own.
  bool held_ = false;
};

} // namespace lmr::dispatch
