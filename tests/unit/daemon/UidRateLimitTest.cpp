/*
 * Exercises UidRateLimit as a token bucket per uid, with a burst size, one token returned per
 * interval, and a count of refusals in a row. Time is passed in as an Uptime, so the tests step it
 * by hand from a fixed start instead of sleeping.
 */
#include "daemon/UidRateLimit.h"

#include <gtest/gtest.h>

namespace lmr {
namespace {

using namespace std::chrono_literals;

const UidRateLimit::Uptime start{};

TEST(UidRateLimitTest, ABurstIsServedThenOneTokenPerIntervalAndOtherUidsAreUntouched) {
  // Burst 3 and interval 100ms. Three takes at start empty 501's bucket. At 50ms only half an
  // interval has passed, so no token is back. At 100ms one token returns and is spent, so the take
  // at 150ms is refused again.
  UidRateLimit limit(3, 100ms);

  for (int index = 0; index < 3; ++index) {
    EXPECT_TRUE(limit.take(501, start)) << index;
  }
  EXPECT_FALSE(limit.take(501, start));
  EXPECT_FALSE(limit.take(501, start + 50ms));
  EXPECT_EQ(limit.refusedInARow(501), 2U);
  EXPECT_TRUE(limit.take(502, start)) << "another uid pays nothing for 501's loop";

  EXPECT_TRUE(limit.take(501, start + 100ms));
  EXPECT_EQ(limit.refusedInARow(501), 0U);
  EXPECT_FALSE(limit.take(501, start + 150ms));
}

TEST(UidRateLimitTest, AnIdleUidRefillsUpToTheBurstOnly) {
  UidRateLimit limit(2, 1s);
  EXPECT_TRUE(limit.take(501, start));
  EXPECT_TRUE(limit.take(501, start));

  const auto later = start + 1h;
  // An hour at 1s per token would give 3600 tokens, but the bucket is capped at the burst of 2, so
  // the third take is refused.
  EXPECT_TRUE(limit.take(501, later));
  EXPECT_TRUE(limit.take(501, later));
  EXPECT_FALSE(limit.take(501, later));
}

TEST(UidRateLimitTest, ManyUidsThatStoppedAreForgottenAndStartAfresh) {
  // 200 uids each run dry and are refused once. After a second every bucket has refilled, so
  // forgetting idle uids changes no outcome: 1000 is served and 1199's streak reads zero.
  UidRateLimit limit(1, 1ms);
  for (uid_t uid = 1000; uid < 1200; ++uid) {
    EXPECT_TRUE(limit.take(uid, start));
    EXPECT_FALSE(limit.take(uid, start));
  }
  const auto later = start + 1s;
  EXPECT_TRUE(limit.take(1000, later));
  EXPECT_EQ(limit.refusedInARow(1199), 0U) << "a refilled uid is no longer in a streak";
}

} // namespace
} // namespace lmr
