#pragma once

#include <cstdint>
#include <limits>

namespace lmr {

// Adds byte counts without wrapping: a sum that does not fit stays at the largest count.
constexpr std::uint64_t addBytes(std::uint64_t total, std::uint64_t bytes) {
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total;
  return bytes > room ? std::numeric_limits<std::uint64_t>::max() : total + bytes;
}

} // namespace lmr
