#pragma once

#include <array>
#include <optional>

namespace lmr {

// How long ago a big file was last opened, at least; the raw value is that many seconds back
// from now (negative).
enum class FileLastOpenInterval {
  daysAgo30,
  daysAgo60,
  daysAgo90,
};

inline constexpr std::array<FileLastOpenInterval, 3> allFileLastOpenIntervals{
    FileLastOpenInterval::daysAgo30, FileLastOpenInterval::daysAgo60,
    FileLastOpenInterval::daysAgo90};

constexpr double rawValue(FileLastOpenInterval interval) {
  switch (interval) {
  case FileLastOpenInterval::daysAgo30:
    return -2'592'000.0;
  case FileLastOpenInterval::daysAgo60:
    return -5'184'000.0;
  case FileLastOpenInterval::daysAgo90:
    return -7'776'000.0;
  }
  return -2'592'000.0;
}

// Only an exact match names an interval: a value half a second off is no interval at all.
constexpr std::optional<FileLastOpenInterval> fileLastOpenIntervalFromRawValue(double seconds) {
  for (FileLastOpenInterval interval : allFileLastOpenIntervals) {
    if (rawValue(interval) == seconds) {
      return interval;
    }
  }
  return std::nullopt;
}

} // namespace lmr
