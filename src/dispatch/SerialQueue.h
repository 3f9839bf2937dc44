#pragma once

#include "dispatch/Queue.h"

#include <deque>
#include <mutex>

namespace lmr::dispatch {

// Runs its blocks one at a time in submission order. While it has blocks it holds one pool
// worker, which drains it and is given back when it is empty; that drain job owns a reference,
// so pending blocks keep the queue alive. A sync() that finds the queue idle holds it on the
// caller's thread instead, and hands what was submitted meanwhile to a worker afterwards.
class SerialQueue final : public Queue {
public:
  SerialQueue(std::string label, QoS qos) : Queue(std::move(label), qos) {}

  // Most blocks a caller of asyncDrainingHere() runs before it hands the rest to a worker, so
  // that a steady stream from other submitters cannot keep it from its own work for long.
  static constexpr int maxDrainedHere = 64;

  using Queue::async;
  void async(Block block) override;
  void asyncDrainingHere(Block block) override;
  bool isSerial() const override { return true; }

private:
  bool runWithoutWaiting(const Block& block) override;
  // On the thread that has just taken the queue: runs `first`, then what is pending, `limit`
  // blocks in all, and gives the queue back once nothing is left; else a worker goes on.
  void runHeld(const Block& first, int limit);
  void startDrain();
  void drain();

  std::mutex mutex_;
  std::deque<Block> pending_;
  // Whether a block of this queue is running or about to: on a draining worker, or on the
  // thread of a sync() that found the queue idle. Blocks submitted meanwhile only join pending_.
  bool held_ = false;
};

} // namespace lmr::dispatch
