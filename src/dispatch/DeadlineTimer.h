#pragma once

#include "dispatch/Queue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace lmr::dispatch {

// Hands delayed blocks to their queues. One thread sleeps until the earliest deadline; blocks
// with the same deadline are handed over in the order they were scheduled. A scheduled block
// keeps its queue alive.
//
// Created on first use and never destroyed: its detached thread waits on it while the process
// exits.
class DeadlineTimer {
public:
  static DeadlineTimer& shared();

  void schedule(std::chrono::steady_clock::time_point deadline, std::shared_ptr<Queue> queue,
                Block block);

private:
  struct Entry {
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t sequence;
    std::shared_ptr<Queue> queue;
    Block block;
  };

  DeadlineTimer() = default;
  void run();
  static bool firesLater(const Entry& left, const Entry& right);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_; // a heap, earliest deadline first
  std::uint64_t nextSequence_ = 0;
  bool running_ = false;
};

} // namespace lmr::dispatch
