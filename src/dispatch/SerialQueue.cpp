#include "dispatch/SerialQueue.h"

#include "dispatch/WorkerPool.h"

namespace lmr::dispatch {

void SerialQueue::async(Block block) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(block));
    if (draining_) {
      return;
    }
    draining_ = true;
  }
  WorkerPool::shared().submit(
      [self = std::static_pointer_cast<SerialQueue>(shared_from_this())] { self->drain(); });
}

void SerialQueue::drain() {
  for (;;) {
    Block block;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        draining_ = false;
        return;
      }
      block = std::move(pending_.front());
      pending_.pop_front();
    }
    runBlock(block);
  }
}

} // namespace lmr::dispatch
