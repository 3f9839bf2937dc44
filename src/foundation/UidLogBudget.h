#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>

namespace lmr {

// What one uid's traffic (its connections and requests, on the daemon's socket and on the agent
// link) may write to the log, so that no uid can rotate earlier lines out of it: a bucket of
// bytes per uid, `burst` at once and then `bytesPerSecond`, each line costing its bytes and at
// least minimumLineCost (a short line still costs its date and source). Lines past the budget
// are not logged but counted, and the count is said in one line at most once a second. Root's
// traffic is not bounded. Thread-safe; the time is given by the caller, on the monotonic line.
class UidLogBudget {
public:
  using Uptime = std::chrono::steady_clock::time_point;
  static constexpr std::size_t minimumLineCost = 256;

  UidLogBudget(std::size_t burst, std::size_t bytesPerSecond)
      : burst_(static_cast<double>(burst)), bytesPerSecond_(static_cast<double>(bytesPerSecond)) {}

  // The daemon's budget: 256 KiB at once, 64 KiB a second, so one uid's minute of any traffic
  // writes a few MiB, far from the 50 MiB at which the log rotates.
  static UidLogBudget& shared();

  // Whether a line of `bytes` said for `uid`'s traffic may be logged at `now`; counted when not.
  // When lines of the uid were left out and a second has passed since the first of them, their
  // count is logged first.
  bool allows(uid_t uid, std::size_t bytes, Uptime now);

private:
  struct Account {
    double tokens;
    Uptime updated;
    std::size_t leftOut = 0;
    Uptime leftOutSince{};
  };
  // Forgets the uids whose buckets are full and that have nothing left to say.
  void forgetIdle(Uptime now);

  const double burst_;
  const double bytesPerSecond_;
  std::mutex mutex_;
  std::map<uid_t, Account> accounts_;
};

// UidLogBudget::shared().allows at the time of the platform's clock.
bool uidMayLog(uid_t uid, std::size_t bytes);

} // namespace lmr
