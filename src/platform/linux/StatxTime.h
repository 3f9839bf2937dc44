#pragma once

#include <sys/stat.h>

namespace lmr::platform {

// A statx time as seconds since 1970, with its fraction.
inline double secondsOf(const statx_timestamp& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

} // namespace lmr::platform
