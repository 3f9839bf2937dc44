#pragma once

#include "sanitizers/Sanitizer.h"
#include <expected>

#include <cstdint>
#include <string_view>

namespace lmr {

// Why the free memory could not be measured.
enum class MemoryError {
  cannotGetVMPageSize,
  cannotGetVMStat,
};

// Flushes the file-system buffer cache: 1 when the host reported a failure, 0 otherwise.
int lmr_vfs_purge();

// The cleaner of the sub-group "Memory": its scan reports the free physical memory under the
// single key "free", its purge flushes the buffer cache and measures again. It has no folders.
// Every call asks the host (Platform::current().hostMemory) anew.
class MemorySanitizer : public Sanitizer {
public:
  static constexpr std::string_view FreeKey = "free";

  MemorySanitizer();

  // (free bytes, {"free": free bytes}); (0, {"free": 0}) with a log line when the free memory
  // cannot be measured.
  Findings<SizeDictionary> scan() override;
  using Sanitizer::purge;
  // The free bytes measured after the buffer-cache purge, whether or not the purge succeeded.
  std::uint64_t purge() override;
  // The physical memory in bytes; 0 when the host does not tell.
  virtual std::uint64_t totalBytes();

private:
  // Free pages × page size: only pages holding nothing count.
  std::expected<std::uint64_t, MemoryError> vm_free_info() const;
};

} // namespace lmr
