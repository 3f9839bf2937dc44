#pragma once

#include "dispatch/Queue.h"

#include <cstddef>
#include <deque>
#include <mutex>

namespace lmr::dispatch {

// Runs its blocks side by side, starting them in submission order, on up to `width` pool
// workers at once. Each worker job keeps taking blocks until none is left and owns a reference,
// so pending blocks keep the queue alive.
class ConcurrentQueue final : public Queue {
public:
  // Generous, because blocks on these queues may block: the limit only stops a flood of
  // submissions from becoming a flood of threads.
  static constexpr std::size_t width = 64;

  ConcurrentQueue(std::string label, QoS qos) : Queue(std::move(label), qos) {}

  using Queue::async;
  void async(Block block) override;
  bool isSerial() const override { return false; }

private:
  bool runWithoutWaiting(const Block& block) override {
    runBlock(block);
    return true;
  }
  void drain();

  std::mutex mutex_;
  std::deque<Task> pending_;
  std::size_t workers_ = 0;
};

} // namespace lmr::dispatch
