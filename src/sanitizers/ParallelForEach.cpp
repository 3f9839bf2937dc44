#include "sanitizers/ParallelForEach.h"

#include "foundation/UidLogBudget.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace lmr {

void parallelForEach(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t index = next++; index < count; index = next++) {
      body(index);
    }
  };
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min(cores, count) > 0 ? std::min(cores, count) - 1 : 0;
  // The helpers log for the caller's work: its lines are charged to the same uid.
  const std::optional<uid_t> logOwner = UidLogScope::current();
  std::vector<std::jthread> threads;
  threads.reserve(helpers);
  for (std::size_t started = 0; started < helpers; ++started) {
    try {
      threads.emplace_back([&] {
        const UidLogScope scope(logOwner);
        work();
      });
    } catch (const std::system_error&) {
      // The threads already running, and this one, share the rest of the work.
      break;
    }
  }
  work();
}

} // namespace lmr
