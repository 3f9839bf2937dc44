#pragma once

#include "foundation/RawValue.h"

#include <cstdint>

namespace lmr {

// The size bracket of a file; the raw values are the keys under which the big-file search groups
// its hits.
enum class FileSizeCategory {
  bigger1GB,
  from500MBTo1GB,
  from50MBTo500MB,
  less50MB,
};

constexpr RawValueTable<FileSizeCategory, 4> rawValueTable(FileSizeCategory) {
  using C = FileSizeCategory;
  return {{{C::bigger1GB, "bigger1GB"},
           {C::from500MBTo1GB, "from500MBTo1GB"},
           {C::from50MBTo500MB, "from50MBTo500MB"},
           {C::less50MB, "less50MB"}}};
}

// The lower bounds are the product's historical figures (524,228,000 and 52,422,800, not the
// round binary megabytes); clients group files by them, so they stay as they are.
inline constexpr std::uint64_t fileSizeCategoryBigger1GBFloor = 1'073'741'824;
inline constexpr std::uint64_t fileSizeCategoryFrom500MBFloor = 524'228'000;
inline constexpr std::uint64_t fileSizeCategoryFrom50MBFloor = 52'422'800;

constexpr FileSizeCategory fileSizeCategory(std::uint64_t bytes) {
  if (bytes >= fileSizeCategoryBigger1GBFloor) {
    return FileSizeCategory::bigger1GB;
  }
  if (bytes >= fileSizeCategoryFrom500MBFloor) {
    return FileSizeCategory::from500MBTo1GB;
  }
  if (bytes >= fileSizeCategoryFrom50MBFloor) {
    return FileSizeCategory::from50MBTo500MB;
  }
  return FileSizeCategory::less50MB;
}

} // namespace lmr
