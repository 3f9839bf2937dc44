#pragma once

#include "platform/ItemKind.h"

#include <cstdint>
#include <optional>

namespace lmr::platform {

// What one examination of an item gives, seen without following a final link. Dates are seconds
// since 1970-01-01 00:00 UTC.
struct FileStatus {
  ItemKind kind = ItemKind::none;
  // The logical size of a regular file; anything else has none.
  std::optional<std::uint64_t> size;
  // The birth time, where the file system records one.
  std::optional<double> creationDate;
  double accessDate = 0;
  double statusChangeDate = 0;
  double modificationDate = 0;
};

} // namespace lmr::platform
