#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace lmr::dispatch {

// The threads behind every queue. A job never waits for a free thread: when no idle worker can
// take it, a new one is started, so a job that blocks (a socket read, a semaphore wait) cannot
// hold back the others. Workers that stay idle for a while exit.
//
// A request crosses several queues (read, dispatch, write), so hand-offs must be cheap:
// - a job is handed straight to one idle worker, which alone is woken (a shared job list and
//   condition variable had every submitter and worker fighting over one lock);
// - a watching worker (below) is taken first, else the most recently idled one, whose stack and
//   caches are still warm;
// - a worker that just finished watches for its next job for a few microseconds before it goes
//   to sleep, because waking a sleeping thread on an idle processor costs tens of microseconds,
//   more than the job itself. Only a few workers watch at once, so idle threads never take the
//   processors from busy ones.
//
// The pool is created on first use and never destroyed: its detached workers may still be
// waiting on it while the process exits.
class WorkerPool {
public:
  static WorkerPool& shared();

  void submit(std::function<void()> job);

private:
  class Worker;

  WorkerPool();
  void work(std::function<void()> job);
  // Under mutex_, with idle_ not empty: a watching worker when one is near the top, else the
  // most recently idled one.
  std::vector<Worker*>::iterator pickIdle();
  // Under mutex_: a job left over because no thread could be started, if any.
  std::function<void()> takeBacklog();
  // The next job for an idle worker, or nothing when it stayed idle for its whole lifetime and
  // has left the pool.
  std::function<void()> awaitJob(Worker& self);

  std::mutex mutex_;
  std::vector<Worker*> idle_;
  // Jobs that found no idle worker at a moment no new thread could be started either.
  std::deque<std::function<void()>> backlog_;
  std::size_t workers_ = 0;
  std::atomic<int> watching_{0};
  const int maxWatching_;
};

} // namespace lmr::dispatch
