#pragma once

#include <expected>

#include <cstdint>
#include <system_error>

namespace lmr::platform {

// The machine's physical memory as the memory cleaner sees it. Every call asks the host anew.
class HostMemory {
public:
  virtual ~HostMemory() = default;

  // The size of one virtual-memory page in bytes.
  virtual std::expected<std::uint64_t, std::error_code> pageSize() const = 0;
  // The number of free pages: pages holding nothing at all (not those the kernel could reclaim).
  virtual std::expected<std::uint64_t, std::error_code> freePages() const = 0;
  // The physical memory size in bytes.
  virtual std::expected<std::uint64_t, std::error_code> physicalMemory() const = 0;
  // Writes dirty data out and drops the file-system buffer cache; returns once done.
  virtual std::error_code purgeBufferCache() const = 0;
};

} // namespace lmr::platform
