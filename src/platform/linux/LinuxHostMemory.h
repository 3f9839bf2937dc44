#pragma once

#include "platform/HostMemory.h"

#include <string>
#include <utility>

namespace lmr::platform {

// sysconf for the page size, "MemFree" of /proc/meminfo for the free pages, sysinfo for the
// physical memory, and sync followed by "3" written to /proc/sys/vm/drop_caches for the purge
// (which only root may do; as anyone else the purge fails and changes nothing).
class LinuxHostMemory final : public HostMemory {
public:
  LinuxHostMemory() = default;
  // Reads the memory table from `memInfoPath` instead of /proc/meminfo.
  explicit LinuxHostMemory(std::string memInfoPath) : memInfoPath_(std::move(memInfoPath)) {}

  std::expected<std::uint64_t, std::error_code> pageSize() const override;
  std::expected<std::uint64_t, std::error_code> freePages() const override;
  std::expected<std::uint64_t, std::error_code> physicalMemory() const override;
  std::error_code purgeBufferCache() const override;

private:
  std::string memInfoPath_ = "/proc/meminfo";
};

} // namespace lmr::platform
