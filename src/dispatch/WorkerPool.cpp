#include "dispatch/WorkerPool.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace lmr::dispatch {

namespace {

// Long enough that a queue fed in bursts reuses its thread, short enough that a quiet process
// gives its threads back.
constexpr auto idleLifetime = std::chrono::seconds(2);

} // namespace

WorkerPool& WorkerPool::shared() {
  static WorkerPool* const pool = new WorkerPool();
  return *pool;
}

void WorkerPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  // Every idle worker already woken for an earlier job counts as taken, so a new thread is
  // needed as soon as the queued jobs outnumber the idle workers.
  if (jobs_.size() <= idleWorkers_) {
    jobAvailable_.notify_one();
    return;
  }
  ++workers_;
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error& error) {
    --workers_;
    // Out of threads: the job waits for a busy worker to come back, unless there is none.
    if (workers_ == 0) {
      std::fprintf(stderr, "dispatch: cannot start a worker thread: %s\n", error.what());
      std::terminate();
    }
  }
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idleWorkers_;
    const bool hasJob =
        jobAvailable_.wait_for(lock, idleLifetime, [this] { return !jobs_.empty(); });
    --idleWorkers_;
    if (!hasJob) {
      --workers_;
      return;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    // The job's captures (a queue's last reference, say) are released outside the lock.
    job = nullptr;
    lock.lock();
  }
}

} // namespace lmr::dispatch
