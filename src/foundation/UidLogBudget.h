#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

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
  // Takes `bytes` more from the uid's bucket for a line already allowed, once its text is known;
  // the bucket may go below empty, and the uid's next lines wait until it has refilled.
  void charge(uid_t uid, std::size_t bytes);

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

// While it lives, every line this thread logs is said for `uid`'s traffic and passes through
// the uid's shared budget, which is asked before the line's arguments are turned into text. A
// connection holds one wherever it works for its peer, so the lines of its reads, its writes and
// the handling of its requests are all bounded. Scopes nest; one of no uid lifts the bound of
// the scope around it.
class UidLogScope {
public:
  explicit UidLogScope(std::optional<uid_t> uid);
  ~UidLogScope();
  UidLogScope(const UidLogScope&) = delete;
  UidLogScope& operator=(const UidLogScope&) = delete;

  // The uid whose traffic this thread's lines are said for, if any.
  static std::optional<uid_t> current();

private:
  std::optional<uid_t> outer_;
};

} // namespace lmr
