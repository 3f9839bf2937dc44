#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>

namespace lmr {

// A token bucket per uid: each uid may do something `burst` times at once, and then once per
// `interval` on average; past that it is refused until the bucket refills. What one uid does
// never costs another uid a token. The time is given by the caller, on the monotonic line.
//
// Not thread-safe: the server uses each one on one serial queue.
class UidRateLimit {
public:
  using Uptime = std::chrono::steady_clock::time_point;

  UidRateLimit(double burst, std::chrono::nanoseconds interval)
      : burst_(burst), interval_(interval) {}

  // Takes one token of the uid's bucket; false, taking nothing, when it is empty.
  bool take(uid_t uid, Uptime now);
  // How many times the uid was refused since it was last served, this one included when it was
  // just refused: a caller logs the first refusal of a streak, not every one.
  std::size_t refusedInARow(uid_t uid) const;

private:
  struct Bucket {
    double tokens;
    Uptime updated;
    std::size_t refused = 0;
  };
  // Drops the buckets that have refilled, so that the table holds only the uids that are
  // being limited; runs once in a while, not at every call.
  void forgetFullBuckets(Uptime now);

  double burst_;
  std::chrono::nanoseconds interval_;
  std::map<uid_t, Bucket> buckets_;
  Uptime lastSweep_{};
};

} // namespace lmr
