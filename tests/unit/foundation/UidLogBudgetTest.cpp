#include "foundation/UidLogBudget.h"

#include "foundation/QLog.h"
#include "support/DaemonSeams.h"
#include "support/FakeProcessIdentity.h"
#include "support/FakeSearchPaths.h"
#include "support/LogCapture.h"
#include "support/ScopedPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace lmr {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLine = UidLogBudget::minimumLineCost;

// How many of `count` lines of `bytes` the uid may log at `now`.
std::size_t allowedOf(UidLogBudget& budget, uid_t uid, std::size_t count, std::size_t bytes,
                      UidLogBudget::Uptime now) {
  std::size_t allowed = 0;
  for (std::size_t line = 0; line < count; ++line) {
    allowed += budget.allows(uid, bytes, now) ? 1 : 0;
  }
  return allowed;
}

// On a clock moved by hand: a uid's burst is logged, what passes it only counted and that count
// said once a second; short lines cost the minimum, long ones their bytes; the budget refills
// with time; another uid, and root, keep theirs.
TEST(UidLogBudgetTest, BoundsEachUidAndSaysWhatItLeftOutOnceASecond) {
  test::TempDir root;
  test::ScopedPlatform platform;
  test::actAsTheDaemonIn(platform, root);
  logging::decideAgainForTesting();
  const test::LogCapture log(root);
  UidLogBudget budget(10 * kLine, 2 * kLine);
  const UidLogBudget::Uptime start{};

  EXPECT_EQ(allowedOf(budget, 1000, 1000, 10, start), 10u);
  EXPECT_EQ(allowedOf(budget, 1000, 1000, 10, start + 500ms), 1u);
  EXPECT_FALSE(log.contains("left out")) << "said before a second passed";

  EXPECT_EQ(allowedOf(budget, 1000, 1, 10, start + 1s), 1u);
  EXPECT_EQ(log.count("uid 1000 sent more than the log takes: 1989 lines"), 1u);
  EXPECT_EQ(allowedOf(budget, 1000, 1000, 10, start + 1500ms), 1u);
  EXPECT_EQ(log.count("lines about its connections and requests were left out"), 1u)
      << "said twice within a second";

  EXPECT_EQ(allowedOf(budget, 2000, 1000, 4 * kLine, start), 2u);
  EXPECT_EQ(allowedOf(budget, 0, 1000, 4 * kLine, start), 1000u);
  EXPECT_EQ(allowedOf(budget, 1000, 1000, 10, start + 1h), 10u);
}

} // namespace
} // namespace lmr
