#pragma once

#include <algorithm>
#include <cstdint>

namespace lmr {

// A size read back from the store. The store never writes a negative size; one read back
// anyway counts 0.
inline std::uint64_t restoredSize(std::int64_t stored) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(stored, 0));
}

} // namespace lmr
