/*
 * Checks a byte limit that lets a burst of bytes through at once and then charges every further
 * byte against a refill rate, answering each take with how long the reader must wait to pay off
 * what it took past the allowance. Each case runs its reads in order on one fresh limit.
 */
#include "foundation/ByteRateLimit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace lmr {
namespace {

using namespace std::chrono_literals;

// One read of a case: when it happens after the case's origin, how many bytes it takes, and the
// wait it must be given.
struct Read {
  std::chrono::milliseconds at;
  std::size_t bytes;
  std::chrono::milliseconds wait;
};

struct RateCase {
  std::string name;
  double burst;
  double bytesPerSecond;
  std::vector<Read> reads;
};

void PrintTo(const RateCase& c, std::ostream* os) {
  *os << c.name;
}

class ByteRateLimitTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(ByteRateLimitTest, GivesTheWaitThatPaysOffWhatWasReadPastTheRate) {
  const RateCase& c = GetParam();
  ByteRateLimit limit(c.burst, c.bytesPerSecond);
  const ByteRateLimit::Uptime start{};
  for (std::size_t index = 0; index < c.reads.size(); ++index) {
    const Read& read = c.reads[index];
    const auto wait = limit.take(read.bytes, start + 1h + read.at);
    // Rounded to milliseconds, since the returned wait can be a finer duration.
    EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(wait), read.wait) << "read " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ByteRateLimitTest,
    ::testing::Values(
        RateCase{"BurstReadAtOnce", 1000, 100, {{0ms, 600, 0ms}, {0ms, 400, 0ms}}},
        RateCase{"PastTheBurstWaitsOffTheDebt", 1000, 100, {{0ms, 1000, 0ms}, {0ms, 50, 500ms}}},
        RateCase{"TheDebtIsPaidByTime",
                 1000,
                 100,
                 {{0ms, 1200, 2000ms}, {2000ms, 0, 0ms}, {2000ms, 100, 1000ms}}},
        RateCase{"RefillsUpToTheBurstOnly",
                 1000,
                 100,
                 {{0ms, 1000, 0ms}, {60000ms, 1000, 0ms}, {60000ms, 100, 1000ms}}},
        RateCase{"ATimeBeforeTheLastIsTakenAsTheLast",
                 1000,
                 100,
                 {{5000ms, 1000, 0ms}, {1000ms, 100, 1000ms}}}),
    [](const auto& info) { return info.param.name; });

// With a burst and a rate of 100, the first 100 bytes use up the allowance, and each further 100
// at the same instant adds 100 bytes of debt, so the waits are 1 s and then 2 s.
TEST(ByteRateLimitSharingTest, ReadersOfOneLimitShareItsDebt) {
  ByteRateLimit limit(100, 100);
  const ByteRateLimit::Uptime now{};
  EXPECT_EQ(limit.take(100, now), 0ns);
  EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(limit.take(100, now)), 1000ms);
  EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(limit.take(100, now)), 2000ms);
}

} // namespace
} // namespace lmr
