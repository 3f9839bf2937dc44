#pragma once

#include "daemon/LMRBackgroundScanHandler.h"
#include "daemon/Scheduler.h"
#include "dispatch/Queue.h"
#include "dispatch/WorkItem.h"
#include "foundation/ScanGroupName.h"
#include "models/Date.h"
#include "models/LMRPreferences.h"
#include "platform/Clock.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lmr {

class ScanGroup;

// Runs the daemon's unattended scan once a day. It keeps one timer pending in the Scheduler;
// when the timer fires it asks its handler for the console user and the preferences and scans
// the groups System, Leftovers, Applications and Duplicates one after the other on a
// background queue, handing each finished group to the handler, and schedules the next run a
// day after the last one finished. Without a console user it tries again two minutes later.
//
// Everything but the run itself happens on the handler queue given to setup() (the server's
// dataSyncQueue): setup(), start(), stop(), scheduleBackgroundScan(), the timer's action, the
// group notifications and the completion. running() may be read anywhere.
class LMRBackgroundScanInitiator : public std::enable_shared_from_this<LMRBackgroundScanInitiator> {
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  static constexpr std::chrono::seconds dailyInterval{86400};
  static constexpr std::chrono::seconds timerTolerance{20};
  static constexpr std::chrono::seconds retryDelay{120};
  static constexpr std::array<ScanGroupName, 4> backgroundGroups = {
      ScanGroupName::system, ScanGroupName::leftovers, ScanGroupName::applications,
      ScanGroupName::duplicates};

  // Scans one group of a run; it must stop between units of work once the item is cancelled.
  using GroupScan =
      std::function<void(ScanGroup& group, const std::shared_ptr<dispatch::WorkItem>& item)>;

  // What the initiator works with. The daemon uses real(): the shared scheduler, the platform's
  // clock and the group's own scan; tests pace the runs with their own.
  struct Services {
    // Must outlive the initiator.
    Scheduler* scheduler;
    std::shared_ptr<platform::Clock> clock;
    GroupScan scanGroup;

    static Services real();
  };

  static std::shared_ptr<LMRBackgroundScanInitiator> make(std::optional<Date> lastCompletedScanDate,
                                                          Services services = Services::real());
  LMRBackgroundScanInitiator(Passkey, std::optional<Date> lastCompletedScanDate, Services services);
  LMRBackgroundScanInitiator(const LMRBackgroundScanInitiator&) = delete;
  LMRBackgroundScanInitiator& operator=(const LMRBackgroundScanInitiator&) = delete;

  // True from start() to stop(); the runs themselves do not change it.
  bool running() const { return running_.load(); }

  // On `queue`, before start(). The handler is held weakly: the initiator never keeps it alive.
  void setup(std::weak_ptr<LMRBackgroundScanHandler> handler,
             std::shared_ptr<dispatch::Queue> queue);
  // Schedules the next run: at once until a run has finished, a day later after that. Callers
  // start the initiator only when it is not running.
  void start();
  // Schedules the next run at that date, in place of any run still waiting.
  void scheduleBackgroundScan(Date at);
  // Cancels the run in progress (without waiting for it to end) and removes the pending timer
  // (waiting until it is gone).
  void stop();

  // Read on the handler queue.
  std::optional<Date> lastCompletedScanDate() const { return lastCompletedScanDate_; }
  std::optional<Date> nextScheduledScanDate() const { return nextScheduledScanDate_; }

private:
  void timerDidFire(std::uint64_t generation);
  // On scanQueue. The handler queue comes with the run, so that the run reads nothing the
  // handler queue may change meanwhile.
  void performBackgroundScan(const std::string& userName, const LMRPreferences& preferences,
                             const std::shared_ptr<dispatch::Queue>& handlerQueue,
                             const std::shared_ptr<dispatch::WorkItem>& dispatchWorkItem);
  void completeRun(const std::shared_ptr<dispatch::WorkItem>& dispatchWorkItem);
  Date now() const;
  const std::shared_ptr<dispatch::Queue>& scanQueue();

  Services services_;
  std::optional<Date> lastCompletedScanDate_;
  std::optional<Date> nextScheduledScanDate_;
  std::shared_ptr<dispatch::Queue> handlerQueue_;
  std::weak_ptr<LMRBackgroundScanHandler> handler_;
  std::atomic<bool> running_{false};
  std::optional<Scheduler::Identity> timerID_;
  // Counts the timers scheduled and the stops: a timer action acts only while it is the latest
  // one, so an action the scheduler handed over just before a stop or a new schedule does
  // nothing.
  std::uint64_t timerGeneration_ = 0;
  std::shared_ptr<dispatch::Queue> scanQueue_;
  std::shared_ptr<dispatch::WorkItem> scanDispatchItem_;
};

} // namespace lmr
