#include "daemon/Scheduler.h"

#include "dispatch/TaskContext.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

namespace lmr {

class Scheduler::ActionHolder {
public:
  ActionHolder(std::shared_ptr<dispatch::Queue> queue, Date date, double tolerance,
               dispatch::Block action)
      : queue(std::move(queue)), date(date), tolerance(tolerance), action(std::move(action)) {}

  // Both are handed over or dropped once the timer has fired or was cancelled, so that a
  // caller who keeps the identity does not keep the action's captures alive.
  std::shared_ptr<dispatch::Queue> queue;
  Date date;
  double tolerance;
  dispatch::Block action;
};

namespace {

using Uptime = platform::Clock::Uptime;

// `base` + `seconds` (positive), or the end of the line when that lies beyond it.
Uptime pointAfter(Uptime base, double seconds) {
  const double room = std::chrono::duration<double>(Uptime::max() - base).count();
  if (!(seconds < room - 1.0)) {
    return Uptime::max();
  }
  return base +
         std::chrono::duration_cast<Uptime::duration>(std::chrono::duration<double>(seconds));
}

double secondsSince1970(platform::Clock::WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

} // namespace

Scheduler& Scheduler::shared() {
  // Never destroyed: its thread may still be waiting while the process exits.
  static Scheduler* const scheduler = new Scheduler(platform::Platform::current().clock);
  return *scheduler;
}

Scheduler::Scheduler(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}

Scheduler::~Scheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (sleeper_) {
    sleeper_->wake();
  }
  if (workerThread_.joinable()) {
    workerThread_.join();
  }
  for (Pending& pending : actions_) {
    pending.holder->action = nullptr;
    pending.holder->queue.reset();
  }
}

Scheduler::Identity Scheduler::schedule(Date at, std::chrono::duration<double> tolerance,
                                        std::shared_ptr<dispatch::Queue> queue,
                                        dispatch::Block action) {
  assert(queue != nullptr);
  auto holder = std::make_shared<ActionHolder>(std::move(queue), at,
                                               std::max(tolerance.count(), 0.0), std::move(action));
  std::unique_lock lock(mutex_);
  startThreadIfNeeded();
  const double interval = at.timeIntervalSince1970 - secondsSince1970(clock_->now());
  if (!(interval > 0)) {
    const auto dueQueue = std::move(holder->queue);
    auto dueAction = std::move(holder->action);
    holder->action = nullptr;
    lock.unlock();
    // A timer is the daemon's own work, whoever set it: it runs outside the setter's context (a
    // uid's log scope), as the actions the scheduler's thread hands over do.
    const dispatch::TaskContext daemonsOwn(0);
    dueQueue->async(std::move(dueAction));
    return holder;
  }
  const Uptime earliest = pointAfter(clock_->uptime(), interval);
  const Uptime latest = holder->tolerance > 0 ? pointAfter(earliest, holder->tolerance) : earliest;
  actions_.push_back(Pending{holder, earliest, latest, nextSequence_++});
  lock.unlock();
  sleeper_->wake();
  return holder;
}

void Scheduler::cancel(const Identity& identity) {
  std::unique_lock lock(mutex_);
  startThreadIfNeeded();
  const auto found = std::find_if(actions_.begin(), actions_.end(), [&](const Pending& pending) {
    return pending.holder == identity;
  });
  if (found == actions_.end()) {
    return;
  }
  // Released outside the lock: the captures may hold the last reference to anything.
  dispatch::Block released = std::move(found->holder->action);
  found->holder->action = nullptr;
  found->holder->queue.reset();
  actions_.erase(found);
  lock.unlock();
  sleeper_->wake();
}

void Scheduler::startThreadIfNeeded() {
  if (workerThread_.joinable()) {
    return;
  }
  // Made here rather than on the new thread, so that the sleeper exists from the moment the
  // first timer can be registered.
  sleeper_ = clock_->makeSleeper();
  workerThread_ = std::thread([this] { run(); });
}

void Scheduler::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::vector<Pending> due = takeDueTimers(clock_->uptime());
    if (!due.empty()) {
      std::vector<std::pair<std::shared_ptr<dispatch::Queue>, dispatch::Block>> handOver;
      handOver.reserve(due.size());
      for (Pending& pending : due) {
        handOver.emplace_back(std::move(pending.holder->queue), std::move(pending.holder->action));
        pending.holder->action = nullptr;
      }
      lock.unlock();
      for (auto& [queue, action] : handOver) {
        queue->async(std::move(action));
      }
      handOver.clear();
      lock.lock();
      continue;
    }
    std::optional<Uptime> next;
    for (const Pending& pending : actions_) {
      next = next ? std::min(*next, pending.latest) : pending.latest;
    }
    lock.unlock();
    sleeper_->sleepUntil(next);
    lock.lock();
  }
}

std::vector<Scheduler::Pending> Scheduler::takeDueTimers(Uptime now) {
  const bool anyLatestCome =
      std::any_of(actions_.begin(), actions_.end(),
                  [&](const Pending& pending) { return pending.latest <= now; });
  if (!anyLatestCome) {
    return {};
  }
  const auto firstLater =
      std::stable_partition(actions_.begin(), actions_.end(),
                            [&](const Pending& pending) { return pending.earliest <= now; });
  std::vector<Pending> due(std::make_move_iterator(actions_.begin()),
                           std::make_move_iterator(firstLater));
  actions_.erase(actions_.begin(), firstLater);
  std::sort(due.begin(), due.end(), [](const Pending& left, const Pending& right) {
    return left.earliest != right.earliest ? left.earliest < right.earliest
                                           : left.sequence < right.sequence;
  });
  return due;
}

} // namespace lmr
