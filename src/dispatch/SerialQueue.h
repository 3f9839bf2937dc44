#pragma once

#include "dispatch/Queue.h"

#include <deque>
#include <mutex>

namespace lmr::dispatch {

// Runs its blocks one at a time in submission order. While it has blocks it holds one pool
// worker, which drains it and is given back when it is empty; that drain job owns a reference,
// so pending blocks keep the queue alive.
class SerialQueue final : public Queue {
public:
  SerialQueue(std::string label, QoS qos) : Queue(std::move(label), qos) {}

  using Queue::async;
  void async(Block block) override;
  bool isSerial() const override { return true; }

private:
  void drain();

  std::mutex mutex_;
  std::deque<Block> pending_;
  bool draining_ = false;
};

} // namespace lmr::dispatch
