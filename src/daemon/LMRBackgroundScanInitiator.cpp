/*
 * Runs the daily background scan as a chain of timers and runs whose bookkeeping stays on the
 * handler queue. start() and completeRun() call scheduleBackgroundScan(), which replaces the
 * single pending Scheduler timer and stamps its action with a new generation number. The action,
 * timerDidFire(), ignores stale generations, asks the handler for the user and the preferences,
 * and queues performBackgroundScan() on the serial scan queue. The run scans the four groups in
 * turn and posts each finished group, then completeRun(), back to the handler queue, where a
 * cancelled work item suppresses both. stop() cancels the work item, the timer and any timer
 * action already handed over.
 */
#include "daemon/LMRBackgroundScanInitiator.h"

#include "daemon/WorkItemWithSelf.h"
#include "foundation/DirectoryManager.h"
#include "foundation/QLog.h"
#include "foundation/UidLogBudget.h"
#include "platform/Accounts.h"
#include "platform/Platform.h"
#include "scan/ScanGroup.h"

#include <cassert>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

namespace lmr {

namespace {

// Adds whole seconds to the date, e.g. 1000.5 and 120 s give 1120.5.
Date after(Date date, std::chrono::seconds interval) {
  return Date{date.timeIntervalSince1970 + static_cast<double>(interval.count())};
}

// "2024-05-01 13:45:07 +0000".
std::string utcDescription(Date date) {
  // Fractions of a second are dropped before formatting, e.g. 12.9 becomes 12.
  const double seconds = std::floor(date.timeIntervalSince1970);
  // Converting a double outside time_t's range is undefined, so such dates skip formatting and
  // fall through to the raw number.
  if (seconds > static_cast<double>(std::numeric_limits<std::time_t>::min()) &&
      seconds < static_cast<double>(std::numeric_limits<std::time_t>::max())) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[64];
    if (gmtime_r(&time, &utc) != nullptr) {
      const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
      return std::string(text, length);
    }
  }
  // Also reached when gmtime_r cannot break the time down; the log then shows the seconds since
  // the epoch as a plain number.
  return std::to_string(date.timeIntervalSince1970);
}

// Log text for the preferences: "nil" when absent, otherwise their IPC JSON dump.
std::string optionalForm(const std::optional<LMRPreferences>& preferences) {
  return preferences ? "Optional(LMRPreferences(" + preferences->IPCRepresentation().dump() + "))"
                     : std::string("nil");
}

} // namespace

// The scheduler is a process-wide instance, which meets the requirement that it outlive the
// initiator.
LMRBackgroundScanInitiator::Services LMRBackgroundScanInitiator::Services::real() {
  return Services{
      &Scheduler::shared(), platform::Platform::current().clock,
      [](ScanGroup& group, const std::shared_ptr<dispatch::WorkItem>& item) { group.scan(item); }};
}

// Passkey is private, so make() is the only way to build an initiator, and every initiator is
// owned by a shared_ptr, which shared_from_this() in the timer and run actions requires.
std::shared_ptr<LMRBackgroundScanInitiator>
LMRBackgroundScanInitiator::make(std::optional<Date> lastCompletedScanDate, Services services) {
  return std::make_shared<LMRBackgroundScanInitiator>(Passkey{}, lastCompletedScanDate,
                                                      std::move(services));
}

LMRBackgroundScanInitiator::LMRBackgroundScanInitiator(Passkey,
                                                       std::optional<Date> lastCompletedScanDate,
                                                       Services services)
    : services_(std::move(services)), lastCompletedScanDate_(lastCompletedScanDate) {
  // All three services are required; a null scheduler, clock or scan function would only fail
  // later inside a timer or a run.
  assert(services_.scheduler != nullptr && services_.clock && services_.scanGroup);
}

void LMRBackgroundScanInitiator::setup(std::weak_ptr<LMRBackgroundScanHandler> handler,
                                       std::shared_ptr<dispatch::Queue> queue) {
  // setup() must run on the queue it stores; every later bookkeeping call asserts that it runs
  // there too.
  assert(queue && queue->isCurrent());
  handlerQueue_ = std::move(queue);
  handler_ = std::move(handler);
}

void LMRBackgroundScanInitiator::start() {
  assert(handlerQueue_ && handlerQueue_->isCurrent());
  // Started and stopped again on behalf of whichever peer's work postponed the run: these lines
  // are the daemon's own, never charged to that peer's uid (nor are the timers set here).
  const UidLogScope daemonsOwn(std::nullopt);
  QLog("scan initiator started");
  running_ = true;
  const Date current = now();
  // With a completed run on record, the first run waits a full day from now rather than from that
  // date: started at 5000 it runs at 91400, and with no record it runs at 5000.
  scheduleBackgroundScan(lastCompletedScanDate_ ? after(current, dailyInterval) : current);
}

void LMRBackgroundScanInitiator::scheduleBackgroundScan(Date at) {
  assert(handlerQueue_ && handlerQueue_->isCurrent());
  nextScheduledScanDate_ = at;
  QLog("schedule background scan at:" + utcDescription(at));
  if (!handlerQueue_) {
    QLog("background scan not scheduled: the initiator has not been set up");
    return;
  }
  // A timer still pending would start a second run beside the one scheduled now.
  if (timerID_) {
    services_.scheduler->cancel(*timerID_);
  }
  // The action captures this generation and a strong reference, so the initiator stays alive while
  // a timer is pending, and an action older than the latest schedule or stop returns at once.
  const std::uint64_t generation = ++timerGeneration_;
  timerID_ = services_.scheduler->schedule(
      at, timerTolerance, handlerQueue_,
      [self = shared_from_this(), generation] { self->timerDidFire(generation); });
}

void LMRBackgroundScanInitiator::stop() {
  const UidLogScope daemonsOwn(std::nullopt);
  QLog("scan initiator stop");
  // The run ends at its next check of the item; stop() does not wait for it.
  if (scanDispatchItem_) {
    scanDispatchItem_->cancel();
  }
  if (timerID_) {
    services_.scheduler->cancel(*timerID_);
    timerID_.reset();
  }
  // The scheduler may have handed the timer's action to the handler queue already; it must
  // not start a run after the stop.
  ++timerGeneration_;
  running_ = false;
}

void LMRBackgroundScanInitiator::timerDidFire(std::uint64_t generation) {
  // Stale action: a newer schedule or a stop came after this timer was set.
  if (generation != timerGeneration_) {
    return;
  }
  // This timer has fired, so stop() and scheduleBackgroundScan() must not cancel it any more.
  timerID_.reset();
  std::optional<LMRPreferences> preferences;
  std::optional<std::string> userName;
  // A handler that is already gone gives no preferences, which counts as not ready and leads to a
  // retry.
  if (const auto handler = handler_.lock()) {
    preferences = handler->preferences();
    userName = handler->userName();
  }
  // The user's name becomes a path below the users folder, so only an account name will do.
  const bool usableUser = userName && platform::Accounts::isPlainAccountName(*userName);
  if (!preferences || !usableUser) {
    QLog("Can not perform background scan: preferences:" + optionalForm(preferences) +
         " userName:" + debugText(userName));
    // Retries until a user is at the console, e.g. a failed attempt at 300 schedules the next one
    // at 420.
    scheduleBackgroundScan(after(now(), retryDelay));
    return;
  }
  // The body needs its own item to test for cancellation.
  auto item = makeWorkItemWithSelf(
      [self = shared_from_this(), user = *userName, preferences = *preferences,
       handlerQueue = handlerQueue_](const std::shared_ptr<dispatch::WorkItem>& running) {
        self->performBackgroundScan(user, preferences, handlerQueue, running);
      });
  // Kept so that stop() can cancel this run.
  scanDispatchItem_ = item;
  scanQueue()->async(item);
}

void LMRBackgroundScanInitiator::performBackgroundScan(
    const std::string& userName, const LMRPreferences& preferences,
    const std::shared_ptr<dispatch::Queue>& handlerQueue,
    const std::shared_ptr<dispatch::WorkItem>& dispatchWorkItem) {
  QLog("background scan started");
  const auto self = shared_from_this();
  // Cancellation is checked only between groups; within a group it is up to scanGroup to honour
  // the item.
  for (const ScanGroupName name : backgroundGroups) {
    if (dispatchWorkItem->isCancelled()) {
      break;
    }
    // Each group is built fresh, with no subgroups and a copy of the run's preferences.
    auto group =
        std::make_shared<ScanGroup>(name, userName, std::vector<std::shared_ptr<ScanSubGroup>>{});
    group->preferences = preferences;
    // Only Duplicates gets a path, the user's home folder; when no home is found its path stays as
    // constructed.
    if (name == ScanGroupName::duplicates) {
      if (const auto home = DirectoryManager::getUserHomeDir(userName)) {
        group->path = home->path();
      }
    }
    services_.scanGroup(*group, dispatchWorkItem);
    QLog("background scan did scan module:" + std::string(rawValue(name)));
    // Re-checking cancellation on the handler queue means a stop() that runs after the group was
    // scanned still keeps the handler from seeing it; the captured self keeps the initiator alive
    // until delivery.
    handlerQueue->async([self, dispatchWorkItem, group] {
      if (dispatchWorkItem->isCancelled()) {
        return;
      }
      if (const auto handler = self->handler_.lock()) {
        handler->scanInitiator(*self, std::vector<std::shared_ptr<ScanGroup>>{group});
      }
    });
  }
  // A cancelled run neither completes nor schedules another run.
  if (dispatchWorkItem->isCancelled()) {
    QLog("background scan cancelled");
    return;
  }
  handlerQueue->async([self, dispatchWorkItem] { self->completeRun(dispatchWorkItem); });
}

void LMRBackgroundScanInitiator::completeRun(
    const std::shared_ptr<dispatch::WorkItem>& dispatchWorkItem) {
  // Checked again here because stop() may run between the post and this call.
  const bool cancelled = dispatchWorkItem->isCancelled();
  // Cleared only when it is still this run's item, so an item stored by a later run stays
  // cancellable.
  if (scanDispatchItem_ == dispatchWorkItem) {
    scanDispatchItem_.reset();
  }
  if (cancelled) {
    QLog("background scan cancelled");
    return;
  }
  QLog("background scan finished");
  // The next run is a day after this one finished, e.g. finished at 10000 gives 96400; it is
  // scheduled before the handler is told, so nextScheduledScanDate() already shows it.
  const Date finished = now();
  lastCompletedScanDate_ = finished;
  scheduleBackgroundScan(after(finished, dailyInterval));
  if (const auto handler = handler_.lock()) {
    handler->scanInitiator(*this, finished);
  }
}

Date LMRBackgroundScanInitiator::now() const {
  // Seconds since the epoch as a double, fractions kept.
  return Date{std::chrono::duration<double>(services_.clock->now().time_since_epoch()).count()};
}

const std::shared_ptr<dispatch::Queue>& LMRBackgroundScanInitiator::scanQueue() {
  // Made on first use, on the handler queue; being serial, two runs queued back to back execute
  // one after the other.
  if (!scanQueue_) {
    scanQueue_ = dispatch::Queue::serial("com.northwick.bacground-scan", dispatch::QoS::background);
  }
  return scanQueue_;
}

} // namespace lmr
