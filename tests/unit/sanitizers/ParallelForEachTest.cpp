#include "sanitizers/ParallelForEach.h"

#include "foundation/QLog.h"
#include "foundation/UidLogBudget.h"
#include "support/DaemonSeams.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/ScopedPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace lmr {
namespace {

TEST(ParallelForEach, RunsEveryIndexExactlyOnceOnABoundedNumberOfThreads) {
  for (const std::size_t count : {0U, 1U, 3U, 1000U}) {
    SCOPED_TRACE(count);
    const auto runs = std::make_unique<std::atomic<int>[]>(count + 1);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    parallelForEach(count, [&](std::size_t index) {
      ++runs[index];
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t index = 0; index < count; ++index) {
      EXPECT_EQ(runs[index], 1) << index;
    }
    EXPECT_LE(threads.size(), std::max(1U, std::thread::hardware_concurrency()));
  }
}

// The threads of a uid's work log for that uid: every call sees the caller's scope, and the
// lines they log are charged to its budget (256 KiB at once on a clock that stands still), so
// twice the burst logs the burst. Outside any scope, no call has one.
TEST(ParallelForEach, EveryThreadLogsForTheCallersUid) {
  test::TempDir root;
  test::ScopedPlatform platform;
  test::actAsTheDaemonIn(platform, root);
  platform::Platform::current().clock = std::make_shared<test::ManualClock>();
  const test::LogCapture log(root);
  constexpr uid_t stranger = 7301;
  constexpr std::size_t burstLines = 256 * 1024 / UidLogBudget::minimumLineCost;
  std::atomic<std::size_t> otherScopes{0};
  {
    const UidLogScope scope(stranger);
    parallelForEach(2 * burstLines, [&](std::size_t index) {
      if (UidLogScope::current() != stranger) {
        ++otherScopes;
      }
      QLog("a line of the helpers %@", index);
    });
  }
  parallelForEach(1000, [&](std::size_t) {
    if (UidLogScope::current()) {
      ++otherScopes;
    }
  });
  EXPECT_EQ(otherScopes.load(), 0u);
  EXPECT_EQ(log.count("a line of the helpers"), burstLines);
}

} // namespace
} // namespace lmr
