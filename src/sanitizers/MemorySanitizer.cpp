/*
 * Measures free memory and flushes the buffer cache through the platform's HostMemory, which is
 * reached anew on each call. scan() turns vm_free_info()'s figure or error into findings, logging
 * the error. purge() flushes the cache, then scans again.
 */
#include "sanitizers/MemorySanitizer.h"

#include "foundation/QLog.h"
#include "platform/HostMemory.h"
#include "platform/Platform.h"

#include <string>

namespace lmr {

namespace {

const platform::HostMemory& hostMemory() {
  return *platform::Platform::current().hostMemory;
}

} // namespace

int lmr_vfs_purge() {
  return hostMemory().purgeBufferCache() ? 1 : 0;
}

// No folders, so the base class's folder scanning and purging have nothing to work on.
MemorySanitizer::MemorySanitizer() : Sanitizer({}) {}

std::expected<std::uint64_t, MemoryError> MemorySanitizer::vm_free_info() const {
  const auto pageSize = hostMemory().pageSize();
  if (!pageSize) {
    return std::unexpected{MemoryError::cannotGetVMPageSize};
  }
  const auto freePages = hostMemory().freePages();
  if (!freePages) {
    return std::unexpected{MemoryError::cannotGetVMStat};
  }
  // For example, 1000 free pages of 16384 bytes give 16384000.
  return *freePages * *pageSize;
}

Findings<SizeDictionary> MemorySanitizer::scan() {
  const auto free = vm_free_info();
  if (free) {
    return {*free, {{std::string(FreeKey), *free}}};
  }
  switch (free.error()) {
  case MemoryError::cannotGetVMPageSize:
    QLog("Memory error. Can not get VM page size.");
    break;
  case MemoryError::cannotGetVMStat:
    QLog("Memory error. Can not get memory statitics.");
    break;
  }
  // Zero is reported under the same key, so the findings keep their shape when measuring fails.
  return {0, {{std::string(FreeKey), 0}}};
}

std::uint64_t MemorySanitizer::purge() {
  QLog("Memory sanitizer clean memory");
  // A failed flush still leaves a figure worth reporting: the free memory as it is.
  lmr_vfs_purge();
  return scan().total;
}

std::uint64_t MemorySanitizer::totalBytes() {
  return hostMemory().physicalMemory().value_or(0u);
}

} // namespace lmr
