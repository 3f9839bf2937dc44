#pragma once

#include "dispatch/TaskContext.h"

#include <functional>
#include <memory>
#include <string>

namespace lmr::dispatch {

class WorkItem;

// Quality of service of a queue. Linux has no per-queue priority we rely on; the value is kept
// so that callers read as they would on the target system and so that the global queues are
// told apart.
enum class QoS { userInteractive, userInitiated, defaultQoS, utility, background };

// A block must not throw: no one is left to handle an exception once it has left its queue, so
// one that escapes a block ends the process (std::terminate).
using Block = std::function<void()>;

// A dispatch queue. Serial queues run one block at a time in submission order; concurrent
// queues run blocks side by side. Every queue gets threads on demand, so a block that blocks
// (a socket read, a semaphore wait) never holds back another queue. Queues are reference
// counted: a queue with pending blocks stays alive until they have run. A block submitted
// asynchronously runs in the task context of the thread that submitted it (TaskContext).
class Queue : public std::enable_shared_from_this<Queue> {
public:
  virtual ~Queue() = default;

  static std::shared_ptr<Queue> serial(std::string label, QoS qos = QoS::defaultQoS);
  static std::shared_ptr<Queue> concurrent(std::string label, QoS qos = QoS::defaultQoS);
  // The process-wide concurrent queue of a quality of service.
  static std::shared_ptr<Queue> global(QoS qos = QoS::defaultQoS);

  // The label of the queue the calling thread is running a block of (the innermost one inside
  // sync()), or "" off any queue.
  static std::string currentLabel();

  virtual void async(Block block) = 0;
  void async(const std::shared_ptr<WorkItem>& item);
  // Like async(), for a caller that would rather do the work than wake a thread for it: when a
  // serial queue is idle, the block runs at once on the calling thread, which then also runs
  // what others submit meanwhile (a bounded number of blocks) before it returns. It runs them in
  // short turns and lets the queue go between them, so that the work a turn leaves the caller
  // (`betweenTurns`, run after each turn) does not hold back the blocks still to come: another
  // thread may take them meanwhile. Order and exclusion are those of async(). Concurrent queues
  // simply take the block asynchronously.
  virtual void asyncDrainingHere(Block block, const Block& betweenTurns = {}) {
    static_cast<void>(betweenTurns);
    async(std::move(block));
  }
  // Runs the block and returns when it has run. The block runs on the calling thread with this
  // queue marked current; on a serial queue it waits for its turn and keeps the queue until it
  // returns (an idle serial queue is taken at once, without involving a worker). Calling sync on
  // the serial queue one is already running on (directly or through other sync calls)
  // deadlocks, so it asserts in debug builds.
  void sync(const Block& block);

  const std::string& label() const { return label_; }
  QoS qos() const { return qos_; }
  virtual bool isSerial() const = 0;
  // Whether the calling thread is running a block of this queue, including a block that reached
  // another queue through sync().
  bool isCurrent() const;

protected:
  // A block submitted asynchronously, with the task context of the thread that submitted it.
  struct Task {
    Block block;
    TaskContext::Word context = TaskContext::current();
  };

  Queue(std::string label, QoS qos) : label_(std::move(label)), qos_(qos) {}
  // Runs one block with this queue marked as the current one.
  void runBlock(const Block& block);
  // Runs the block of a task in its context, with this queue marked as the current one.
  void runTask(const Task& task) {
    const TaskContext context(task.context);
    runBlock(task.block);
  }
  // Runs the block of a sync() on the calling thread when the queue can take it at once, and
  // says whether it did; when not, the block has not run and must wait for its turn.
  virtual bool runWithoutWaiting(const Block& block) = 0;

private:
  std::string label_;
  QoS qos_;
};

} // namespace lmr::dispatch
