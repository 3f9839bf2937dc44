#include "foundation/UidLogBudget.h"

#include "foundation/QLog.h"
#include "support/DaemonSeams.h"
#include "support/Eventually.h"
#include "support/FakeProcessIdentity.h"
#include "support/FakeSearchPaths.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/ScopedPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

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

// Shares of the log file large enough to leave only the rate to bound.
constexpr UidLogBudget::FileShares kWholeFile{1 << 30, 1 << 30, 1 << 30};

// On a clock moved by hand: a uid's burst is logged, what passes it only counted and that count
// said once a minute; short lines cost the minimum, long ones their bytes; the budget refills
// with time; another uid, and root, keep theirs.
TEST(UidLogBudgetTest, BoundsEachUidsRateAndSaysWhatItLeftOutOnceAMinute) {
  test::TempDir root;
  test::ScopedPlatform platform;
  test::actAsTheDaemonIn(platform, root);
  logging::decideAgainForTesting();
  const test::LogCapture log(root);
  UidLogBudget budget(10 * kLine, 2 * kLine, kWholeFile);
  const UidLogBudget::Uptime start{};

  EXPECT_EQ(allowedOf(budget, 1000, 1000, 10, start), 10u);
  EXPECT_EQ(allowedOf(budget, 1000, 1000, 10, start + 500ms), 1u);
  EXPECT_EQ(allowedOf(budget, 1000, 1, 10, start + 59s), 1u);
  EXPECT_FALSE(log.contains("left out")) << "said before a minute passed";

  EXPECT_EQ(allowedOf(budget, 1000, 1, 10, start + 1min), 1u);
  EXPECT_EQ(log.count("uid 1000 sent more than the log takes: 1989 lines"), 1u);
  EXPECT_EQ(allowedOf(budget, 1000, 1000, 10, start + 1min + 500ms), 10u);
  EXPECT_EQ(allowedOf(budget, 1000, 1, 10, start + 2min), 1u);
  EXPECT_EQ(log.count("lines about its connections, requests and work were left out"), 1u)
      << "said twice within a minute";

  EXPECT_EQ(allowedOf(budget, 2000, 1000, 4 * kLine, start), 2u);
  EXPECT_EQ(allowedOf(budget, 0, 1000, 4 * kLine, start), 1000u);
  EXPECT_EQ(allowedOf(budget, 1000, 1000, 10, start + 1h), 10u);
}

// With a rate that bounds nothing: each uid writes at most its share of the file, a uid past it
// takes nothing of another's, all uids together at most theirs, root without bound. The counts
// of what was left out are said within a share of their own, and wait for the next file past
// it. A new file gives every share back.
TEST(UidLogBudgetTest, BoundsWhatUidsWriteIntoOneFile) {
  test::TempDir root;
  test::ScopedPlatform platform;
  test::actAsTheDaemonIn(platform, root);
  logging::decideAgainForTesting();
  const test::LogCapture log(root);
  UidLogBudget budget(1 << 30, 1 << 30, {8 * kLine, 20 * kLine, 2 * kLine});
  const UidLogBudget::Uptime start{};

  EXPECT_EQ(allowedOf(budget, 1000, 100, 10, start), 8u);
  EXPECT_EQ(allowedOf(budget, 1000, 100, 10, start + 1h), 0u) << "time gives no share back";
  EXPECT_EQ(allowedOf(budget, 2000, 100, 10, start), 8u);
  EXPECT_EQ(allowedOf(budget, 3000, 100, 2 * kLine, start), 2u);
  EXPECT_EQ(allowedOf(budget, 4000, 100, 10, start), 0u);
  EXPECT_EQ(allowedOf(budget, 0, 100, 10, start), 100u);

  for (const uid_t uid : {1000, 2000, 3000, 4000}) {
    EXPECT_EQ(allowedOf(budget, uid, 1, 10, start + 2h), 0u);
  }
  EXPECT_EQ(log.count("uid 1000 sent more than the log takes: 92 lines"), 1u);
  EXPECT_EQ(log.count("uid 1000 sent more than the log takes: 100 lines"), 1u);
  EXPECT_EQ(log.count("sent more than the log takes"), 2u) << "past the counts' share";

  budget.fileRotated();
  EXPECT_EQ(allowedOf(budget, 3000, 1, 10, start + 2h), 1u);
  EXPECT_EQ(log.count("uid 3000 sent more than the log takes: 99 lines"), 1u);
  EXPECT_EQ(allowedOf(budget, 1000, 100, 10, start + 2h), 8u);
}

// A summary of a uid's work (what its scan left out) is said after the uid's own share of the
// file is spent, within the counts' share, which bounds such summaries too until the next file;
// root's summaries and those outside any uid's scope are not bounded.
TEST(UidLogBudgetTest, ASummaryOfAUidsWorkIsSaidPastItsShareWithinTheCounts) {
  UidLogBudget budget(1 << 30, 1 << 30, {2 * kLine, 20 * kLine, 3 * kLine});
  const UidLogBudget::Uptime start{};
  EXPECT_EQ(allowedOf(budget, 1000, 10, 10, start), 2u);

  EXPECT_TRUE(budget.allowsSummary(10));
  EXPECT_TRUE(budget.allowsSummary(2 * kLine));
  EXPECT_FALSE(budget.allowsSummary(10)) << "past the counts' share";
  budget.fileRotated();
  EXPECT_TRUE(budget.allowsSummary(10));

  test::TempDir root;
  test::ScopedPlatform platform;
  test::actAsTheDaemonIn(platform, root);
  logging::decideAgainForTesting();
  const test::LogCapture log(root);
  const std::string hugeSummary(UidLogBudget::sharedFileShares.counts + 1, 's');
  {
    const UidLogScope stranger(4242);
    // The stranger's own lines are refused from here on; its summary still goes in.
    while (uidMayLog(4242, kLine)) {
    }
    logSummaryOfUidsWork("the stranger's scan left out: 3 files");
    logSummaryOfUidsWork(hugeSummary);
  }
  {
    const UidLogScope rootsOwn(0);
    logSummaryOfUidsWork(hugeSummary);
  }
  logSummaryOfUidsWork("a summary outside any scope");
  logging::flush();
  EXPECT_EQ(log.count("the stranger's scan left out: 3 files"), 1u);
  EXPECT_EQ(log.count(std::string(64, 's')), 1u) << "only root's huge summary";
  EXPECT_EQ(log.count("a summary outside any scope"), 1u);
}

// A uid the process's shared budget has not seen: it remembers what earlier runs of a test
// spent, so each run takes a stranger of its own.
uid_t newStranger() {
  static uid_t next = 7101;
  return next++;
}

// The daemon's log inside a temporary root, with a clock that stands still until moved.
struct DaemonsLogOnAManualClock {
  DaemonsLogOnAManualClock() {
    test::actAsTheDaemonIn(platform, root);
    platform::Platform::current().clock = clock;
    logging::decideAgainForTesting();
    log.emplace(root);
  }

  test::TempDir root;
  test::ScopedPlatform platform;
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  std::optional<test::LogCapture> log;
};

// On a clock moved by hand, with no rate to speak of: each uid's count is said once it has
// waited a minute, and the budget tells when the next one is due, so that whoever says them
// comes back then; a count past the counts' share is looked at again a minute later and said
// in the next file.
TEST(UidLogBudgetTest, SaysTheWaitingCountsAsTheyComeDueAndTellsWhenTheNextIs) {
  const DaemonsLogOnAManualClock daemon;
  const test::LogCapture& log = *daemon.log;
  UidLogBudget budget(kLine, 1, {1 << 30, 1 << 30, 2 * kLine});
  const UidLogBudget::Uptime start{};
  EXPECT_EQ(budget.sayLeftOut(start), std::nullopt) << "nothing waits";

  EXPECT_EQ(allowedOf(budget, 1000, 5, 10, start), 1u);
  EXPECT_EQ(allowedOf(budget, 2000, 3, 10, start + 20s), 1u);
  EXPECT_EQ(budget.sayLeftOut(start + 30s), start + 1min);
  EXPECT_FALSE(log.contains("sent more than the log takes")) << "said before a minute passed";
  EXPECT_EQ(budget.sayLeftOut(start + 1min), start + 80s);
  EXPECT_EQ(log.count("uid 1000 sent more than the log takes: 4 lines"), 1u);
  EXPECT_EQ(budget.sayLeftOut(start + 80s), std::nullopt);
  EXPECT_EQ(log.count("uid 2000 sent more than the log takes: 2 lines"), 1u);

  EXPECT_EQ(allowedOf(budget, 3000, 3, 10, start + 80s), 1u);
  EXPECT_EQ(budget.sayLeftOut(start + 3min), start + 4min) << "past the counts' share";
  EXPECT_FALSE(log.contains("uid 3000"));
  budget.fileRotated();
  EXPECT_EQ(budget.sayLeftOut(start + 4min), std::nullopt);
  EXPECT_EQ(log.count("uid 3000 sent more than the log takes: 2 lines"), 1u);
  EXPECT_EQ(log.count("sent more than the log takes"), 3u);
}

// A uid that floods the log and then says nothing more has the count of what was left out said
// a minute after the first of it all the same, by a timer on the platform's clock; a later
// flood's count comes a minute after its own first line.
TEST(UidLogBudgetTest, AQuietUidsCountIsSaidAMinuteAfterItsFlood) {
  const DaemonsLogOnAManualClock daemon;
  const std::shared_ptr<test::ManualClock>& clock = daemon.clock;
  const test::LogCapture& log = *daemon.log;
  const uid_t stranger = newStranger();
  const std::string saidOfIt = "uid " + std::to_string(stranger) + " sent more than the log takes";
  constexpr std::size_t burstLines = 256 * 1024 / kLine;
  const auto flood = [&] {
    const UidLogScope scope(stranger);
    for (std::size_t line = 0; line < 2 * burstLines; ++line) {
      QLog("flooding");
    }
  };
  const std::string counted = saidOfIt + ": " + std::to_string(burstLines) + " lines";

  flood();
  clock->advance(59s);
  EXPECT_FALSE(log.contains(saidOfIt));
  clock->advance(1s);
  EXPECT_TRUE(test::eventually([&] { return log.count(counted) == 1; }));

  clock->advance(30s);
  flood();
  clock->advance(59s);
  EXPECT_EQ(log.count(counted), 1u) << "said again before a minute passed";
  clock->advance(1s);
  EXPECT_TRUE(test::eventually([&] { return log.count(counted) == 2; }));
  EXPECT_EQ(log.count("flooding"), 2 * burstLines);
}

// An argument that counts how often it is put into text.
struct CountedArgument {
  std::size_t& described;
  std::string text;
  std::string description() const {
    ++described;
    return text;
  }
};

// A thread working for a uid's traffic logs within that uid's shared budget (256 KiB at once):
// refused lines are never put into text, a long line pays for its bytes, the count of what was
// left out is said a minute later, root's scope and a scope of no uid are not
// bounded, and the scope ends with its block.
TEST(UidLogBudgetTest, LinesSaidInAUidsScopePassThroughItsBudgetBeforeBecomingText) {
  const DaemonsLogOnAManualClock daemon;
  const std::shared_ptr<test::ManualClock>& clock = daemon.clock;
  const test::LogCapture& log = *daemon.log;
  const uid_t stranger = newStranger();
  constexpr std::size_t burstLines = 256 * 1024 / kLine;
  std::size_t described = 0;
  {
    const UidLogScope scope(stranger);
    for (std::size_t line = 0; line < 2 * burstLines; ++line) {
      QLog("short %@", CountedArgument{described, "line"});
    }
    {
      const UidLogScope unbounded(std::nullopt);
      QLog("said for no uid");
      const UidLogScope ofRoot(0);
      for (std::size_t line = 0; line < 2 * burstLines; ++line) {
        QLog("a line of root");
      }
    }
    clock->advance(std::chrono::seconds(1));
    // A second refills 64 KiB: one line of 32 KiB and the minimum, then nothing.
    QLog("long %@", CountedArgument{described, std::string(32 * 1024, 'l')});
    for (std::size_t line = 0; line < burstLines; ++line) {
      QLog("after the long one %@", CountedArgument{described, "line"});
    }
    // What was left out is said a minute after the first of it: at the uid's next line, or by
    // the budget's timer, which may still be on its way.
    clock->advance(std::chrono::minutes(1));
    QLog("a minute later");
  }
  QLog("after the scope");
  const std::size_t leftOut = 2 * burstLines - log.count("after the long one line");
  EXPECT_TRUE(test::eventually([&] {
    return log.count("uid " + std::to_string(stranger) +
                     " sent more than the log takes: " + std::to_string(leftOut) + " lines") == 1;
  }));

  EXPECT_EQ(log.count("short line"), burstLines);
  EXPECT_EQ(log.count("said for no uid"), 1u);
  EXPECT_EQ(log.count("a line of root"), 2 * burstLines);
  EXPECT_EQ(log.count("long lll"), 1u);
  // 64 KiB less the long line's message ("long %@" and its argument), in lines of the minimum.
  EXPECT_EQ(log.count("after the long one line"), (64u * 1024 - 7 - 32 * 1024) / kLine);
  EXPECT_EQ(described, burstLines + 1 + log.count("after the long one line"));
  EXPECT_EQ(log.count("a minute later"), 1u);
  EXPECT_EQ(log.count("after the scope"), 1u);
}

} // namespace
} // namespace lmr
