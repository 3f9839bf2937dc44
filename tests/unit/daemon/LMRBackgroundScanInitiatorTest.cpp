/*
 * Tests LMRBackgroundScanInitiator against a manual clock, a Scheduler on that clock, a serial
 * handler queue and a scan function replaced by GroupScans. A run asks the handler for a user
 * name, scans four groups in a fixed order on the initiator's own queue, and reports each group
 * and the completion on the handler queue. It then schedules the next run a day later, or two
 * minutes later when it has no usable user. Tests call the initiator only on the handler queue and
 * move the clock, then sync on that queue before looking at the effects.
 */
#include "daemon/LMRBackgroundScanInitiator.h"

#include "dispatch/Semaphore.h"
#include "foundation/QLog.h"
#include "foundation/UidLogBudget.h"
#include "scan/ScanGroup.h"
#include "support/DaemonSeams.h"
#include "support/Eventually.h"
#include "support/FakeProcessIdentity.h"
#include "support/FakeSearchPaths.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/ScopedPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace lmr {
namespace {

using std::chrono::seconds;
// Upper bound for every wait on another thread; a passing test returns long before it.
constexpr auto patience = seconds(30);

// The groups the initiator scanned, as they were handed to the scan, with a way to hold one
// scan until its run is cancelled or the test lets it go.
class GroupScans {
public:
  // queueLabel is the queue the scan ran on; cancelledOnReturn tells whether the run's work item
  // was cancelled by the time the scan returned.
  struct Scan {
    std::string name;
    std::string user;
    std::string path;
    std::optional<LMRPreferences> preferences;
    std::string queueLabel;
    bool cancelledOnReturn = false;
  };

  // The next scan of that group waits.
  void holdNext(ScanGroupName name) {
    std::lock_guard lock(mutex_);
    held_ = name;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_.reset();
    changed_.notify_all();
  }

  // The group's fields are copied at entry. When this group is held, holding_ wakes
  // waitUntilHolding, and the scan then polls every 5 ms until release or cancellation. A hold is
  // one-shot: it is cleared either way.
  void scan(ScanGroup& group, const std::shared_ptr<dispatch::WorkItem>& item) {
    std::unique_lock lock(mutex_);
    Scan scan{std::string(rawValue(group.name)), group.user, group.path, group.preferences,
              dispatch::Queue::currentLabel()};
    if (held_ == group.name) {
      holding_ = true;
      changed_.notify_all();
      // Cancelling says nothing to anyone, so the held scan looks again now and then, as a
      // real scan does between its units of work.
      while (held_ == group.name && !item->isCancelled()) {
        changed_.wait_for(lock, std::chrono::milliseconds(5));
      }
      held_.reset();
      holding_ = false;
    }
    scan.cancelledOnReturn = item->isCancelled();
    scans_.push_back(std::move(scan));
    changed_.notify_all();
  }

  bool waitUntilHolding() {
    std::unique_lock lock(mutex_);
    // Returns false if no scan was held within patience.
    return changed_.wait_for(lock, patience, [this] { return holding_; });
  }
  std::vector<Scan> scans() const {
    std::lock_guard lock(mutex_);
    return scans_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const Scan& scan : scans()) {
      names.push_back(scan.name);
    }
    return names;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ScanGroupName> held_;
  bool holding_ = false;
  std::vector<Scan> scans_;
};

// What the handler was asked and told; kept apart from the handler so that it outlives one.
struct HandlerRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> user;
  LMRPreferences preferences;
  // Counts userName calls, which is how tests count the runs that began.
  int userRequests = 0;
  std::vector<std::string> reported;
  std::vector<std::size_t> reportSizes;
  std::vector<Date> completions;
  // One entry per callback, so tests can check that every callback came on the handler queue.
  std::vector<std::string> queueLabels;
};

class RecordingHandler final : public LMRBackgroundScanHandler {
public:
  explicit RecordingHandler(std::shared_ptr<HandlerRecord> record) : record_(std::move(record)) {}

  std::optional<std::string> userName() override {
    std::lock_guard lock(record_->mutex);
    ++record_->userRequests;
    record_->queueLabels.push_back(dispatch::Queue::currentLabel());
    return record_->user;
  }
  LMRPreferences preferences() override {
    std::lock_guard lock(record_->mutex);
    return record_->preferences;
  }
  // One call per group is expected; reportSizes records each vector's size to show that.
  void scanInitiator(LMRBackgroundScanInitiator&,
                     const std::vector<std::shared_ptr<ScanGroup>>& didScan) override {
    std::lock_guard lock(record_->mutex);
    record_->reportSizes.push_back(didScan.size());
    for (const auto& group : didScan) {
      record_->reported.emplace_back(rawValue(group->name));
    }
    record_->queueLabels.push_back(dispatch::Queue::currentLabel());
    record_->changed.notify_all();
  }
  void scanInitiator(LMRBackgroundScanInitiator&, Date didCompleteScanAt) override {
    std::lock_guard lock(record_->mutex);
    record_->completions.push_back(didCompleteScanAt);
    record_->queueLabels.push_back(dispatch::Queue::currentLabel());
    record_->changed.notify_all();
  }

private:
  std::shared_ptr<HandlerRecord> record_;
};

class LMRBackgroundScanInitiatorTest : public testing::Test {
protected:
  static constexpr const char* handlerLabel = "test.dataSyncQueue";

  // The Users search path points at the temporary root, so alice's home resolves to
  // root/Users/alice, the path Duplicates is expected to get.
  LMRBackgroundScanInitiatorTest() {
    test::actAsTheDaemonIn(platform_, root_)
        ->set(platform::SearchPathDirectory::users, platform::localDomainMask,
              {URL::fileURL(root_.path("Users"), true)});
    log_ = std::make_unique<test::LogCapture>(root_);
    record_->user = "alice";
  }

  ~LMRBackgroundScanInitiatorTest() override {
    // A run still going must not outlive the scheduler it would schedule its next run with.
    if (initiator_) {
      onHandler([this] { initiator_->stop(); });
    }
    // Releasing lets a held scan return, so the run thread it blocks can finish.
    scans_->release();
  }

  // The scan function holds scans_ by shared pointer, so it stays valid on the scan thread even
  // while the fixture is being torn down.
  void makeInitiator(std::optional<Date> lastCompletedScanDate = std::nullopt) {
    initiator_ = LMRBackgroundScanInitiator::make(
        lastCompletedScanDate,
        {&scheduler_, clock_,
         [scans = scans_](ScanGroup& group, const auto& item) { scans->scan(group, item); }});
  }

  // setup must come before start; both run in one turn of the handler queue, the queue every
  // initiator call in these tests is made on.
  void setUpAndStart(std::weak_ptr<LMRBackgroundScanHandler> handler) {
    onHandler([&] {
      initiator_->setup(std::move(handler), handlerQueue_);
      initiator_->start();
    });
  }
  void setUpAndStart() { setUpAndStart(handler_); }

  // Runs on the handler queue, after everything already submitted to it.
  void onHandler(const std::function<void()>& block) { handlerQueue_->sync(block); }

  // Moves the clock; a timer that came due has had its action run when this returns.
  void advance(std::chrono::nanoseconds step) {
    clock_->advance(step);
    onHandler([] {});
  }

  // Converts the manual clock to seconds since 1970, the form in which Date values are compared.
  Date now() const {
    return Date{std::chrono::duration<double>(clock_->now().time_since_epoch()).count()};
  }
  static Date later(Date date, double interval) {
    return Date{date.timeIntervalSince1970 + interval};
  }

  // The initiator's schedule is read on the handler queue, like every other call made on it.
  std::optional<Date> nextScheduled() {
    std::optional<Date> date;
    onHandler([&] { date = initiator_->nextScheduledScanDate(); });
    return date;
  }
  std::optional<Date> lastCompleted() {
    std::optional<Date> date;
    onHandler([&] { date = initiator_->lastCompletedScanDate(); });
    return date;
  }

  // Returns false if that many completions have not arrived within patience.
  bool waitForCompletions(std::size_t count) {
    std::unique_lock lock(record_->mutex);
    return record_->changed.wait_for(lock, patience,
                                     [&] { return record_->completions.size() >= count; });
  }
  int userRequests() {
    std::lock_guard lock(record_->mutex);
    return record_->userRequests;
  }
  std::vector<std::string> reported() {
    std::lock_guard lock(record_->mutex);
    return record_->reported;
  }
  void setUser(std::optional<std::string> user) {
    std::lock_guard lock(record_->mutex);
    record_->user = std::move(user);
  }

  // The order a full run is expected to scan and report.
  const std::vector<std::string> allGroups = {"System", "Leftovers", "Applications", "Duplicates"};

  test::TempDir root_;
  test::ScopedPlatform platform_;
  std::unique_ptr<test::LogCapture> log_;
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  // Declared after clock_, so clock_ is already made when it is passed here; likewise handler_
  // comes after record_.
  Scheduler scheduler_{clock_};
  std::shared_ptr<dispatch::Queue> handlerQueue_ = dispatch::Queue::serial(handlerLabel);
  std::shared_ptr<GroupScans> scans_ = std::make_shared<GroupScans>();
  std::shared_ptr<HandlerRecord> record_ = std::make_shared<HandlerRecord>();
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>(record_);
  std::shared_ptr<LMRBackgroundScanInitiator> initiator_;
};

// With no finished run, start runs at once. Each group gets alice and the preferences, but only
// Duplicates gets the home as its path. The four groups come as four reports of one group each.
// The clock never moves, so the completion equals the start time and the next run is 86400 s
// later, giving two "schedule" lines.
TEST_F(LMRBackgroundScanInitiatorTest, TheFirstRunStartsAtOnceAndScansTheFourGroupsInOrder) {
  LMRPreferences preferences;
  preferences.bigFilesMinSize = 1234;
  // The preferences' own group list does not choose the groups of a run.
  preferences.includeInAssistantAndBackgroundScan = {ScanGroupName::system};
  record_->preferences = preferences;
  makeInitiator();
  const Date started = now();
  setUpAndStart();
  ASSERT_TRUE(waitForCompletions(1));

  const auto scans = scans_->scans();
  EXPECT_EQ(scans_->names(), allGroups);
  const std::string home = root_.path("Users/alice");
  for (const auto& scan : scans) {
    SCOPED_TRACE(scan.name);
    EXPECT_EQ(scan.user, "alice");
    EXPECT_EQ(scan.path, scan.name == "Duplicates" ? home : "");
    EXPECT_EQ(scan.preferences, preferences);
    EXPECT_EQ(scan.queueLabel, "com.northwick.bacground-scan");
  }
  EXPECT_EQ(reported(), allGroups);
  {
    std::lock_guard lock(record_->mutex);
    EXPECT_EQ(record_->reportSizes, std::vector<std::size_t>(4, 1));
    EXPECT_EQ(record_->completions, std::vector<Date>{started});
    for (const std::string& label : record_->queueLabels) {
      EXPECT_EQ(label, handlerLabel);
    }
  }
  EXPECT_EQ(lastCompleted(), started);
  EXPECT_EQ(nextScheduled(), later(started, 86400));
  EXPECT_TRUE(initiator_->running());

  EXPECT_EQ(log_->count("\"scan initiator started\""), 1U);
  EXPECT_EQ(log_->count("\"schedule background scan at:2024-01-01 00:00:00 +0000\""), 1U);
  EXPECT_EQ(log_->count("\"schedule background scan at:2024-01-02 00:00:00 +0000\""), 1U);
  EXPECT_EQ(log_->count("\"background scan started\""), 1U);
  for (const std::string& group : allGroups) {
    EXPECT_EQ(log_->count("\"background scan did scan module:" + group + "\""), 1U) << group;
  }
  EXPECT_EQ(log_->count("\"background scan finished\""), 1U);
}

TEST_F(LMRBackgroundScanInitiatorTest, TheNextRunComesADayAfterAFinishedRunWithinTheTolerance) {
  makeInitiator();
  const Date started = now();
  setUpAndStart();
  ASSERT_TRUE(waitForCompletions(1));
  ASSERT_EQ(userRequests(), 1);

  // 1 ms short of a day the timer has not fired; 1 ms more plus timerTolerance must fire it, so a
  // run may start up to the tolerance after its date.
  advance(seconds(86400) - std::chrono::milliseconds(1));
  EXPECT_EQ(userRequests(), 1);
  advance(std::chrono::milliseconds(1) + LMRBackgroundScanInitiator::timerTolerance);
  EXPECT_EQ(userRequests(), 2);
  ASSERT_TRUE(waitForCompletions(2));
  // Two runs of four groups each.
  EXPECT_EQ(scans_->names().size(), 8U);
  std::lock_guard lock(record_->mutex);
  const double gap = record_->completions[1].timeIntervalSince1970 - started.timeIntervalSince1970;
  EXPECT_GE(gap, 86400);
  EXPECT_LE(gap, 86420);
}

struct MissingCase {
  const char* label;
  bool withHandler;
  std::optional<std::string> user;
  const char* logged;
};

// gtest prints the parameter through this, so failures show the label.
void PrintTo(const MissingCase& missing, std::ostream* out) {
  *out << missing.label;
}

class LMRBackgroundScanInitiatorRetryTest : public LMRBackgroundScanInitiatorTest,
                                            public testing::WithParamInterface<MissingCase> {};

// A run needs both a handler and a usable name; empty names and "../root" count as missing.
// Starting at t, the retry is due at t+120. Advancing 140 s fires it, and the next is 140+120 =
// 260. With a user set, 119 s more (259) is short, and 21 s more (280) starts the run.
TEST_P(LMRBackgroundScanInitiatorRetryTest, RetriesEveryTwoMinutesUntilItHasAUserToScanFor) {
  const MissingCase& missing = GetParam();
  setUser(missing.user);
  makeInitiator();
  const Date started = now();
  if (missing.withHandler) {
    setUpAndStart();
  } else {
    setUpAndStart(std::weak_ptr<LMRBackgroundScanHandler>());
  }
  EXPECT_EQ(nextScheduled(), later(started, 120));
  EXPECT_TRUE(log_->contains(missing.logged)) << missing.label;

  // Still nobody two minutes later: it tries again.
  advance(seconds(140));
  EXPECT_EQ(nextScheduled(), later(started, 260));
  // One line from the start and one from the retry at 120 s.
  EXPECT_EQ(log_->count("Can not perform background scan: preferences:"), 2U);
  EXPECT_TRUE(scans_->scans().empty());

  setUser("alice");
  if (!missing.withHandler) {
    // A handler given to a running initiator is picked up at its next retry.
    onHandler([this] { initiator_->setup(handler_, handlerQueue_); });
  }
  const int asked = userRequests();
  advance(seconds(119));
  EXPECT_EQ(userRequests(), asked);
  advance(seconds(21));
  EXPECT_EQ(userRequests(), asked + 1);
  ASSERT_TRUE(waitForCompletions(1));
  EXPECT_EQ(scans_->names(), allGroups);
}

INSTANTIATE_TEST_SUITE_P(
    Missing, LMRBackgroundScanInitiatorRetryTest,
    testing::Values(
        MissingCase{"no handler", false, "alice",
                    R"("Can not perform background scan: preferences:nil userName:nil")"},
        MissingCase{"nobody at the console", true, std::nullopt, R"(userName:nil")"},
        MissingCase{"an empty name", true, "", R"x(userName:Optional(\"\")")x"},
        MissingCase{"a name that leaves the users folder", true, "../root",
                    R"x(userName:Optional(\"../root\")")x"}),
    [](const auto& info) {
      // gtest test names cannot hold spaces.
      std::string name = info.param.label;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

struct StartCase {
  const char* label;
  std::optional<Date> lastCompleted;
  double expectedDelay;
};

void PrintTo(const StartCase& start, std::ostream* out) {
  *out << start.label;
}

class LMRBackgroundScanInitiatorStartTest : public LMRBackgroundScanInitiatorTest,
                                            public testing::WithParamInterface<StartCase> {};

// With no finished run, the run is due at once (delay 0). With an earlier finished run, the next
// is a day after the start, not a day after that date.
TEST_P(LMRBackgroundScanInitiatorStartTest, StartIsAtOnceUntilARunHasFinishedThenADayAhead) {
  makeInitiator(GetParam().lastCompleted);
  const Date started = now();
  // Read in start()'s own turn on the handler queue: a run due at once starts right after it,
  // and once it has finished the next run is a day ahead.
  std::optional<Date> scheduled;
  onHandler([&] {
    initiator_->setup(handler_, handlerQueue_);
    initiator_->start();
    scheduled = initiator_->nextScheduledScanDate();
  });
  EXPECT_EQ(scheduled, later(started, GetParam().expectedDelay));
  EXPECT_TRUE(initiator_->running());
}

INSTANTIATE_TEST_SUITE_P(Dates, LMRBackgroundScanInitiatorStartTest,
                         testing::Values(StartCase{"never", std::nullopt, 0},
                                         StartCase{"before", Date{1'000'000}, 86400}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(LMRBackgroundScanInitiatorTest, AStartAfterAFinishedRunSchedulesADayAfterTheStart) {
  makeInitiator();
  setUpAndStart();
  ASSERT_TRUE(waitForCompletions(1));
  advance(seconds(1000));
  onHandler([this] {
    initiator_->stop();
    initiator_->start();
  });
  // The new start counts from now, 1000 s after the first run, not from that run's completion.
  EXPECT_EQ(nextScheduled(), later(now(), 86400));
}

// The initiator is stopped and started again on behalf of the peer whose work postpones the
// run, but its lines are the daemon's own: they are all said though that peer's uid has spent
// its share of the log.
TEST_F(LMRBackgroundScanInitiatorTest, ItsLinesAreSaidThoughAStrangersWorkStopsAndStartsIt) {
  platform::Platform::current().clock = clock_;
  constexpr uid_t stranger = 7401;
  const UidLogScope strangersWork(stranger);
  // Spends the stranger's log share until even a minimum-cost line is refused; the initiator's
  // lines under this scope must be logged anyway.
  while (uidMayLog(stranger, UidLogBudget::minimumLineCost)) {
  }
  // A run finished just now, so start only schedules a day ahead and no run begins.
  makeInitiator(now());
  setUpAndStart();
  onHandler([this] { initiator_->stop(); });

  EXPECT_EQ(log_->count("scan initiator started"), 1u);
  EXPECT_EQ(log_->count("schedule background scan at:"), 1u);
  EXPECT_EQ(log_->count("scan initiator stop"), 1u);
}

TEST_F(LMRBackgroundScanInitiatorTest, StopWhileWaitingRemovesTheTimerUntilTheNextStart) {
  makeInitiator(Date{1'000'000});
  setUpAndStart();
  onHandler([this] { initiator_->stop(); });
  EXPECT_FALSE(initiator_->running());
  // Two days pass after the stop, and no run begins.
  advance(seconds(2 * 86400));
  EXPECT_EQ(userRequests(), 0);

  const Date restarted = now();
  onHandler([this] { initiator_->start(); });
  EXPECT_EQ(nextScheduled(), later(restarted, 86400));
  // A day plus 20 s covers the timer tolerance, so exactly one run begins.
  advance(seconds(86420));
  EXPECT_EQ(userRequests(), 1);
  EXPECT_TRUE(waitForCompletions(1));
  EXPECT_EQ(log_->count("\"scan initiator stop\""), 1U);
}

TEST_F(LMRBackgroundScanInitiatorTest, StopDuringAGroupCutsTheRunShortAndReschedulesNothing) {
  // Applications is the third group, so the run is held after System and Leftovers.
  scans_->holdNext(ScanGroupName::applications);
  makeInitiator();
  setUpAndStart();
  ASSERT_TRUE(scans_->waitUntilHolding());
  onHandler([this] { initiator_->stop(); });
  // Both days pass without a run: the cancelled run left no timer behind.
  advance(seconds(2 * 86400));
  // Only the cancelled run ever asked for a user.
  EXPECT_EQ(userRequests(), 1);

  // No run has ever finished, so a new start runs at once, behind the cancelled run.
  onHandler([this] { initiator_->start(); });
  ASSERT_TRUE(waitForCompletions(1));
  const auto scans = scans_->scans();
  EXPECT_EQ(scans_->names(),
            (std::vector<std::string>{"System", "Leftovers", "Applications", "System", "Leftovers",
                                      "Applications", "Duplicates"}));
  // The first run's Applications scan, which saw the cancellation before returning.
  EXPECT_TRUE(scans[2].cancelledOnReturn);
  // The cancelled Applications scan is logged but never reported to the handler.
  EXPECT_EQ(reported(), (std::vector<std::string>{"System", "Leftovers", "System", "Leftovers",
                                                  "Applications", "Duplicates"}));
  EXPECT_EQ(log_->count("\"background scan did scan module:Applications\""), 2U);
  EXPECT_EQ(log_->count("\"background scan cancelled\""), 1U);
  EXPECT_EQ(log_->count("\"background scan finished\""), 1U);
}

// The scheduler cannot take back an action it has handed to the handler queue; a stop that
// runs before that action must still keep it from starting a run.
TEST_F(LMRBackgroundScanInitiatorTest, ATimerThatFiredJustBeforeAStopStartsNoRun) {
  makeInitiator(Date{1'000'000});
  setUpAndStart();
  dispatch::Semaphore fired;
  // This block holds the handler queue until the semaphore, so the timer's action queues behind it
  // and runs only after the stop.
  handlerQueue_->async([this, &fired] {
    fired.wait();
    initiator_->stop();
  });
  // advance() would sync on the blocked handler queue, so the clock is moved directly; 86420 s is
  // a day plus the 20 s margin.
  clock_->advance(seconds(86420));
  fired.signal();
  // Lets the queued timer action run, after the stop, before the checks.
  onHandler([] {});
  EXPECT_EQ(userRequests(), 0);
  EXPECT_FALSE(initiator_->running());
}

TEST_F(LMRBackgroundScanInitiatorTest, AHandlerGoneDuringARunIsToldNothingAndTheNextRunIsSet) {
  // System is the first group, so the handler can vanish before any report.
  scans_->holdNext(ScanGroupName::system);
  makeInitiator();
  const Date started = now();
  setUpAndStart();
  ASSERT_TRUE(scans_->waitUntilHolding());
  // The initiator was given a weak pointer, so dropping the fixture's shared pointer destroys the
  // handler during the run.
  handler_.reset();
  scans_->release();

  // The run finishes on another thread, so the schedule is polled until the next run is set a day
  // after the start.
  test::eventually([&] { return nextScheduled() == later(started, 86400); }, patience);
  EXPECT_EQ(nextScheduled(), later(started, 86400));
  EXPECT_EQ(lastCompleted(), started);
  EXPECT_EQ(scans_->names(), allGroups);
  EXPECT_TRUE(reported().empty());
}

} // namespace
} // namespace lmr
