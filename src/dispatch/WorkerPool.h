#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace lmr::dispatch {

// The threads behind every queue. A job never waits for a free thread: when no idle worker can
// take it, a new one is started, so a job that blocks (a socket read, a semaphore wait) cannot
// hold back the others. Workers that stay idle for a while exit.
//
// The pool is created on first use and never destroyed: its detached workers may still be
// waiting on it while the process exits.
class WorkerPool {
public:
  static WorkerPool& shared();

  void submit(std::function<void()> job);

private:
  WorkerPool() = default;
  void work();

  std::mutex mutex_;
  std::condition_variable jobAvailable_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idleWorkers_ = 0;
  std::size_t workers_ = 0;
};

} // namespace lmr::dispatch
