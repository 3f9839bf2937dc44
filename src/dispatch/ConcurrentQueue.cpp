/*
 * Each async() queues the block and, unless `width` drain jobs already run, starts one more on the
 * shared worker pool; every job keeps taking blocks from the shared deque until it is empty.
 */
#include "dispatch/ConcurrentQueue.h"

#include "dispatch/WorkerPool.h"

namespace lmr::dispatch {

void ConcurrentQueue::async(Block block) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(Task{std::move(block)});
    // At the limit the block only joins the deque; a running job will take it before it exits.
    if (workers_ == width) {
      return;
    }
    ++workers_;
  }
  WorkerPool::shared().submit(
      [self = std::static_pointer_cast<ConcurrentQueue>(shared_from_this())] { self->drain(); });
}

void ConcurrentQueue::drain() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        --workers_;
        return;
      }
      task = std::move(pending_.front());
      pending_.pop_front();
    }
    runTask(task);
  }
}

} // namespace lmr::dispatch
