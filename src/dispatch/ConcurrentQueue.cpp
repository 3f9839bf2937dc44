#include "dispatch/ConcurrentQueue.h"

#include "dispatch/WorkerPool.h"

namespace lmr::dispatch {

void ConcurrentQueue::async(Block block) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(block));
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
    Block block;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        --workers_;
        return;
      }
      block = std::move(pending_.front());
      pending_.pop_front();
    }
    runBlock(block);
  }
}

} // namespace lmr::dispatch
