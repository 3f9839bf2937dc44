#pragma once

#include <cstddef>
#include <mutex>

namespace lmr {

// Bytes that several holders draw from one limit: the request lines all connections of one user
// keep while they wait for their end. Thread-safe.
class ByteBudget {
public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  std::size_t limit() const { return limit_; }

  // Takes the bytes; false, taking nothing, when they would pass the limit.
  bool take(std::size_t bytes);
  // Gives back bytes taken before.
  void give(std::size_t bytes);
  std::size_t used() const;

private:
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::size_t used_ = 0;
};

} // namespace lmr
