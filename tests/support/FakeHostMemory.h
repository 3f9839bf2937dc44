#pragma once

#include "platform/HostMemory.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace lmr::test {

// Host memory the test sets: each figure or its failure, what a purge of the buffer cache
// changes, and the journal of calls ("pageSize", "freePages", "physicalMemory",
// "purgeBufferCache") in call order. Nothing touches the real machine.
class FakeHostMemory final : public platform::HostMemory {
public:
  void setPageSize(std::expected<std::uint64_t, std::error_code> size);
  void setFreePages(std::expected<std::uint64_t, std::error_code> pages);
  void setPhysicalMemory(std::expected<std::uint64_t, std::error_code> bytes);
  // What the purge returns, and the free pages from then on (unchanged when absent).
  void setPurge(std::error_code result, std::optional<std::uint64_t> freePagesAfter);
  // Run by every purge, on the purging thread, before it returns; set before any purge.
  void whilePurging(std::function<void()> action);

  std::vector<std::string> calls() const;

  std::expected<std::uint64_t, std::error_code> pageSize() const override;
  std::expected<std::uint64_t, std::error_code> freePages() const override;
  std::expected<std::uint64_t, std::error_code> physicalMemory() const override;
  std::error_code purgeBufferCache() const override;

private:
  mutable std::mutex mutex_;
  std::expected<std::uint64_t, std::error_code> pageSize_ = std::uint64_t{16384};
  mutable std::expected<std::uint64_t, std::error_code> freePages_ = std::uint64_t{0};
  std::expected<std::uint64_t, std::error_code> physicalMemory_ = std::uint64_t{0};
  std::error_code purgeResult_;
  std::optional<std::uint64_t> freePagesAfterPurge_;
  std::function<void()> whilePurging_;
  mutable std::vector<std::string> calls_;
};

} // namespace lmr::test
