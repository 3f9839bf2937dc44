#pragma once

#include <chrono>
#include <compare>

namespace lmr {

// A point in time as seconds since 1970-01-01 00:00 UTC. A double, like the dates of the
// metadata seam and the wire, so that the distant past (year 1) is representable, which
// std::chrono's nanosecond clock is not.
struct Date {
  double timeIntervalSince1970 = 0;

  static Date now() {
    using namespace std::chrono;
    return {duration<double>(system_clock::now().time_since_epoch()).count()};
  }
  // 0001-01-01 00:00:00 UTC, the date reported for a launch that never happened.
  static constexpr Date distantPast() { return {-62'135'769'600.0}; }

  auto operator<=>(const Date&) const = default;
};

} // namespace lmr
