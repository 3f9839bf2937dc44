/*
 * A test clock whose wall time and uptime move only when advance() is called. Each sleeper from
 * makeSleeper() puts a record in the shared State list and blocks on its condition variable until
 * it is woken or its deadline is due. advance() moves both clocks, wakes every sleeper, then waits
 * until each record still listed is asleep again and neither woken nor due. Sleepers hold the
 * State through a shared_ptr, so they stay valid even if the clock is destroyed first.
 */
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>

namespace lmr::test {

using Uptime = platform::Clock::Uptime;

// One thread asleep on the clock. Outside any anonymous namespace: ManualClock::State holds them.
struct SleeperRecord {
  // True only while sleepUntil() is blocked in its wait; advance() counts a sleeper as settled
  // only then.
  bool asleep = false;
  // Set by wake() and cleared by the next sleepUntil(), so a wake that comes before the sleep is
  // not lost: that sleep returns at once.
  bool woken = false;
  // Empty means sleep until woken; due() is never true for it.
  std::optional<Uptime> deadline;
};

struct ManualClock::State {
  std::mutex mutex;
  std::condition_variable changed;
  WallTime wall;
  Uptime uptime = Uptime{} + std::chrono::hours(1000);
  // A list, so the iterator each sleeper keeps stays valid while other records are added or
  // erased.
  std::list<SleeperRecord> sleepers;

  bool due(const SleeperRecord& record) const {
    return record.deadline && uptime >= *record.deadline;
  }
};

namespace {

class ManualSleeper final : public platform::Clock::Sleeper {
public:
  explicit ManualSleeper(std::shared_ptr<ManualClock::State> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    record_ = state_->sleepers.emplace(state_->sleepers.end());
  }

  ~ManualSleeper() override {
    {
      std::lock_guard lock(state_->mutex);
      // The record is erased before notifying, so a waiting advance() re-checks without it; a
      // destroyed sleeper never holds settlement up.
      state_->sleepers.erase(record_);
    }
    state_->changed.notify_all();
  }

  ManualSleeper(const ManualSleeper&) = delete;
  ManualSleeper& operator=(const ManualSleeper&) = delete;

  void sleepUntil(std::optional<Uptime> deadline) override {
    std::unique_lock lock(state_->mutex);
    SleeperRecord& record = *record_;
    record.deadline = deadline;
    // Returns without sleeping when already woken or due, e.g. a deadline equal to the current
    // uptime, clearing the pending wake.
    if (record.woken || state_->due(record)) {
      record.woken = false;
      return;
    }
    record.asleep = true;
    // Wakes advance() so it sees this sleeper marked asleep.
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return record.woken || state_->due(record); });
    record.asleep = false;
    record.woken = false;
  }

  void wake() override {
    {
      std::lock_guard lock(state_->mutex);
      record_->woken = true;
    }
    state_->changed.notify_all();
  }

private:
  std::shared_ptr<ManualClock::State> state_;
  std::list<SleeperRecord>::iterator record_;
};

} // namespace

ManualClock::ManualClock(std::chrono::seconds wallStart) : state_(std::make_shared<State>()) {
  state_->wall = WallTime(wallStart);
}

ManualClock::~ManualClock() = default;

platform::Clock::WallTime ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->wall;
}

platform::Clock::Uptime ManualClock::uptime() const {
  std::lock_guard lock(state_->mutex);
  return state_->uptime;
}

std::unique_ptr<platform::Clock::Sleeper> ManualClock::makeSleeper() const {
  return std::make_unique<ManualSleeper>(state_);
}

void ManualClock::advance(std::chrono::nanoseconds step) {
  std::unique_lock lock(state_->mutex);
  // duration_cast truncates the step to each clock's own resolution.
  state_->wall += std::chrono::duration_cast<WallTime::duration>(step);
  state_->uptime += std::chrono::duration_cast<Uptime::duration>(step);
  state_->changed.notify_all();
  // all_of is true for an empty list, so with no sleepers this returns at once.
  const bool settled = state_->changed.wait_for(lock, std::chrono::seconds(60), [this] {
    return std::all_of(state_->sleepers.begin(), state_->sleepers.end(),
                       [this](const SleeperRecord& record) {
                         return record.asleep && !record.woken && !state_->due(record);
                       });
  });
  // ADD_FAILURE records the failure without throwing; the test goes on with the clock already
  // moved.
  if (!settled) {
    ADD_FAILURE() << "a sleeper of the manual clock did not go back to sleep";
  }
}

} // namespace lmr::test
