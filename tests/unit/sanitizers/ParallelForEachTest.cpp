#include "sanitizers/ParallelForEach.h"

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

} // namespace
} // namespace lmr
