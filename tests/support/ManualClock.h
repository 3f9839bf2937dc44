#pragma once

#include "platform/Clock.h"

#include <chrono>
#include <memory>

namespace lmr::test {

// A clock that stands still until the test moves it. Moving it wakes every sleeper whose
// deadline has come and returns only once each sleeper is asleep again (or gone), so a timer
// thread has handed every timer that came due to its queue when advance() returns.
class ManualClock final : public platform::Clock {
public:
  // 2024-01-01 00:00:00 UTC.
  static constexpr std::chrono::seconds defaultStart{1'704'067'200};

  explicit ManualClock(std::chrono::seconds wallStart = defaultStart);
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  WallTime now() const override;
  Uptime uptime() const override;
  std::unique_ptr<Sleeper> makeSleeper() const override;

  // Moves both lines forward by `step` (zero only waits for the sleepers to settle). A sleeper
  // that does not settle within a generous time fails the test.
  void advance(std::chrono::nanoseconds step);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace lmr::test
