/*
 * Tests the counting semaphore: waitFor times out without a signal, wait and waitFor return after
 * one, and a timeout too large for the clock still waits. A parameterized case checks that each
 * initial unit and each signal admits exactly one wait, using zero timeouts so that no call
 * blocks.
 */
#include "dispatch/Semaphore.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

namespace lmr::dispatch {
namespace {

using test::patience;

TEST(SemaphoreTest, WaitForWithoutASignalTimesOut) {
  Semaphore semaphore;
  // Nothing was signalled, so waitFor gives up after about 20 ms and returns false.
  EXPECT_FALSE(semaphore.waitFor(std::chrono::milliseconds(20)));
}

TEST(SemaphoreTest, SignalWakesAWaiter) {
  Semaphore semaphore;
  std::atomic<bool> woken{false};
  // The signal may come before or after the waiter starts waiting; either way the count lets it
  // through.
  std::thread waiter([&] { woken = semaphore.waitFor(patience); });
  semaphore.signal();
  waiter.join();
  EXPECT_TRUE(woken);
}

TEST(SemaphoreTest, WaitWithoutTimeoutReturnsAfterSignal) {
  Semaphore semaphore;
  // A second semaphore lets this thread wait with a timeout for the untimed wait() to return, so a
  // hang fails the test instead of blocking it forever.
  Semaphore returned;
  std::thread waiter([&] {
    semaphore.wait();
    returned.signal();
  });
  semaphore.signal();
  EXPECT_TRUE(returned.waitFor(patience));
  waiter.join();
}

TEST(SemaphoreTest, HugeTimeoutStillWaitsForTheSignal) {
  // A timeout that overflows the clock must not turn into an immediate "timed out".
  Semaphore semaphore;
  std::atomic<bool> woken{false};
  // Adding nanoseconds::max() to the current time would overflow the clock.
  std::thread waiter([&] { woken = semaphore.waitFor(std::chrono::nanoseconds::max()); });
  semaphore.signal();
  waiter.join();
  EXPECT_TRUE(woken);
}

struct CountCase {
  const char* name;
  // Makes gtest print the case by its name in failure messages.
  friend void PrintTo(const CountCase& each, std::ostream* out) { *out << each.name; }
  long initial;
  int signals;
  int successfulWaits;
};

class SemaphoreCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(SemaphoreCountTest, EachSignalOrInitialUnitLetsOneWaitThrough) {
  const CountCase& count = GetParam();
  Semaphore semaphore(count.initial);
  for (int index = 0; index < count.signals; ++index) {
    semaphore.signal();
  }
  for (int index = 0; index < count.successfulWaits; ++index) {
    // A zero timeout succeeds only if a unit is already there. For example, initialAndSignals has
    // 1 initial unit plus 2 signals, so exactly 3 waits succeed.
    EXPECT_TRUE(semaphore.waitFor(std::chrono::nanoseconds::zero())) << "wait " << index;
  }
  // One wait beyond the count must fail.
  EXPECT_FALSE(semaphore.waitFor(std::chrono::nanoseconds::zero()));
}

INSTANTIATE_TEST_SUITE_P(Counts, SemaphoreCountTest,
                         ::testing::Values(CountCase{"empty", 0, 0, 0},
                                           CountCase{"initialTwo", 2, 0, 2},
                                           CountCase{"threeSignals", 0, 3, 3},
                                           CountCase{"initialAndSignals", 1, 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lmr::dispatch
