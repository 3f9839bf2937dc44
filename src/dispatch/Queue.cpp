#include "dispatch/Queue.h"

#include "dispatch/ConcurrentQueue.h"
#include "dispatch/Semaphore.h"
#include "dispatch/SerialQueue.h"
#include "dispatch/WorkItem.h"

#include <array>
#include <cassert>
#include <exception>

namespace lmr::dispatch {

namespace {

// The queues whose blocks the calling thread is inside, innermost first. A thread is inside
// more than one when a block calls sync(), which runs the inner block on the caller's thread.
struct RunningFrame {
  const Queue* queue;
  const RunningFrame* outer;
};

thread_local const RunningFrame* innermostFrame = nullptr;

class FrameScope {
public:
  explicit FrameScope(const Queue* queue) : frame_{queue, innermostFrame} {
    innermostFrame = &frame_;
  }
  ~FrameScope() { innermostFrame = frame_.outer; }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

private:
  RunningFrame frame_;
};

const char* globalLabel(QoS qos) {
  switch (qos) {
  case QoS::userInteractive:
    return "com.apple.root.user-interactive-qos";
  case QoS::userInitiated:
    return "com.apple.root.user-initiated-qos";
  case QoS::defaultQoS:
    return "com.apple.root.default-qos";
  case QoS::utility:
    return "com.apple.root.utility-qos";
  case QoS::background:
    return "com.apple.root.background-qos";
  }
  return "com.apple.root.default-qos";
}

} // namespace

std::shared_ptr<Queue> Queue::serial(std::string label, QoS qos) {
  return std::make_shared<SerialQueue>(std::move(label), qos);
}

std::shared_ptr<Queue> Queue::concurrent(std::string label, QoS qos) {
  return std::make_shared<ConcurrentQueue>(std::move(label), qos);
}

std::shared_ptr<Queue> Queue::global(QoS qos) {
  constexpr std::size_t qosCount = static_cast<std::size_t>(QoS::background) + 1;
  // Never destroyed: their blocks may still run while the process exits.
  static const auto* const queues = [] {
    auto* made = new std::array<std::shared_ptr<Queue>, qosCount>();
    for (std::size_t index = 0; index < qosCount; ++index) {
      const auto each = static_cast<QoS>(index);
      (*made)[index] = concurrent(globalLabel(each), each);
    }
    return made;
  }();
  return (*queues)[static_cast<std::size_t>(qos)];
}

std::string Queue::currentLabel() {
  return innermostFrame == nullptr ? std::string() : innermostFrame->queue->label();
}

bool Queue::isCurrent() const {
  for (const RunningFrame* frame = innermostFrame; frame != nullptr; frame = frame->outer) {
    if (frame->queue == this) {
      return true;
    }
  }
  return false;
}

void Queue::async(const std::shared_ptr<WorkItem>& item) {
  async([item] { item->perform(); });
}

void Queue::sync(const Block& block) {
  assert(!(isSerial() && isCurrent()) && "sync onto a serial queue the caller is running on");
  if (runWithoutWaiting(block)) {
    return;
  }
  // A serial queue with blocks ahead of this one: the queue's worker waits at the block's place
  // in the queue while the caller runs it, so it runs in order with the other blocks and inside
  // the caller's own queues.
  struct Handoff {
    Semaphore turn;
    Semaphore done;
  };
  const auto handoff = std::make_shared<Handoff>();
  async([handoff] {
    handoff->turn.signal();
    handoff->done.wait();
  });
  handoff->turn.wait();
  runBlock(block);
  handoff->done.signal();
}

void Queue::runBlock(const Block& block) {
  const FrameScope scope(this);
  try {
    block();
  } catch (...) {
    // Blocks must not throw: nobody is left to handle the error once it has left its queue.
    std::terminate();
  }
}

} // namespace lmr::dispatch
