#include "dispatch/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace lmr::dispatch {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough that a queue fed in bursts reuses its thread, short enough that a quiet process
// gives its threads back.
constexpr auto idleLifetime = std::chrono::seconds(2);
// How long a worker that just became idle watches for a job before it sleeps: about what a
// request takes to cross to its next queue.
constexpr auto watchTime = std::chrono::microseconds(50);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

} // namespace

// An idle worker waiting for its next job. Lives on the worker's own stack; it is in idle_ only
// while it waits, and job is written under the pool's mutex by whoever takes it out of idle_.
class WorkerPool::Worker {
public:
  std::function<void()> job;

  // Called once per stay in idle_, after job is set.
  void hand() {
    if (state_.exchange(handed) == sleeping) {
      // Woken under the lock: the worker may see the state change on its own (a spurious wake)
      // and leave, destroying this object, as soon as it can take the lock again.
      std::lock_guard lock(mutex_);
      wake_.notify_one();
    }
  }
  bool isWatching() const { return state_.load(std::memory_order_relaxed) == watching; }
  // Before each stay in idle_.
  void prepare() { state_.store(watching, std::memory_order_relaxed); }
  // Whether a job came while watching; when none did, the worker is from then on sleeping.
  bool watch(Clock::duration time) {
    const Clock::time_point end = Clock::now() + time;
    do {
      for (int spin = 0; spin < 64; ++spin) {
        if (state_.load(std::memory_order_acquire) == handed) {
          return true;
        }
        relax();
      }
    } while (Clock::now() < end);
    int expected = watching;
    return !state_.compare_exchange_strong(expected, sleeping);
  }
  void sleep() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return state_.load() == handed; });
  }
  bool sleep(Clock::duration time) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, time, [this] { return state_.load() == handed; });
  }

private:
  static constexpr int watching = 0;
  static constexpr int sleeping = 1;
  static constexpr int handed = 2;

  std::atomic<int> state_{watching};
  std::mutex mutex_;
  std::condition_variable wake_;
};

WorkerPool& WorkerPool::shared() {
  static WorkerPool* const pool = new WorkerPool();
  return *pool;
}

WorkerPool::WorkerPool()
    : maxWatching_(static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 4))) {}

void WorkerPool::submit(std::function<void()> job) {
  Worker* worker = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      const auto chosen = pickIdle();
      worker = *chosen;
      idle_.erase(chosen);
      worker->job = std::move(job);
    } else {
      ++workers_;
    }
  }
  if (worker != nullptr) {
    worker->hand();
    return;
  }
  try {
    std::thread([this, job = std::move(job)]() mutable { work(std::move(job)); }).detach();
  } catch (const std::system_error& error) {
    std::lock_guard lock(mutex_);
    --workers_;
    // Out of threads: the job waits for a busy worker to come back, unless there is none.
    if (workers_ == 0) {
      std::fprintf(stderr, "dispatch: cannot start a worker thread: %s\n", error.what());
      std::terminate();
    }
    backlog_.push_back(std::move(job));
  }
}

std::vector<WorkerPool::Worker*>::iterator WorkerPool::pickIdle() {
  // Watchers idled last, so they are near the end; a sleeper idled after them can be on top.
  constexpr std::ptrdiff_t looked = 8;
  const auto first = idle_.size() > looked ? idle_.end() - looked : idle_.begin();
  for (auto entry = idle_.end(); entry != first;) {
    --entry;
    if ((*entry)->isWatching()) {
      return entry;
    }
  }
  return idle_.end() - 1;
}

std::function<void()> WorkerPool::takeBacklog() {
  if (backlog_.empty()) {
    return nullptr;
  }
  std::function<void()> job = std::move(backlog_.front());
  backlog_.pop_front();
  return job;
}

std::function<void()> WorkerPool::awaitJob(Worker& self) {
  {
    std::lock_guard lock(mutex_);
    if (std::function<void()> job = takeBacklog()) {
      return job;
    }
    self.prepare();
    idle_.push_back(&self);
  }
  bool handed = false;
  if (watching_.fetch_add(1, std::memory_order_relaxed) < maxWatching_) {
    handed = self.watch(watchTime);
  } else {
    handed = self.watch(Clock::duration::zero());
  }
  watching_.fetch_sub(1, std::memory_order_relaxed);
  if (!handed && !self.sleep(idleLifetime)) {
    std::unique_lock lock(mutex_);
    const auto entry = std::find(idle_.begin(), idle_.end(), &self);
    if (entry != idle_.end()) {
      idle_.erase(entry);
      --workers_;
      return nullptr;
    }
    // Taken out of idle_ just as the wait ended: the job is ours and its hand-off follows.
    lock.unlock();
    self.sleep();
  }
  return std::move(self.job);
}

void WorkerPool::work(std::function<void()> job) {
  Worker self;
  while (job) {
    job();
    // The job's captures (a queue's last reference, say) are released before idling.
    job = nullptr;
    job = awaitJob(self);
  }
}

} // namespace lmr::dispatch
