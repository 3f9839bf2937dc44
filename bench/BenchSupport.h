#pragma once

// What every benchmark program needs: a fresh folder to work in and the median of its runs.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <vector>

namespace lmr::bench {

// A new folder "<prefix>-XXXXXX" under $TMPDIR (or /tmp); the program ends with `failureStatus`
// when none can be made.
inline std::string makeTemporaryFolder(std::string_view prefix, int failureStatus) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(failureStatus);
  }
  return pattern;
}

// The middle value; the mean of the two middle ones for an even count. `values` is not empty.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace lmr::bench
