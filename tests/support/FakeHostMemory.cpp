/*
 * Returns test-set figures from the HostMemory getters under one mutex, and appends each getter's
 * name to a call journal. A purge can replace the free-page figure and runs an optional action.
 */
#include "support/FakeHostMemory.h"

namespace lmr::test {

void FakeHostMemory::setPageSize(std::expected<std::uint64_t, std::error_code> size) {
  std::lock_guard lock(mutex_);
  pageSize_ = size;
}

// A later purge with a freePagesAfter value overwrites this figure.
void FakeHostMemory::setFreePages(std::expected<std::uint64_t, std::error_code> pages) {
  std::lock_guard lock(mutex_);
  freePages_ = pages;
}

void FakeHostMemory::setPhysicalMemory(std::expected<std::uint64_t, std::error_code> bytes) {
  std::lock_guard lock(mutex_);
  physicalMemory_ = bytes;
}

void FakeHostMemory::setPurge(std::error_code result, std::optional<std::uint64_t> freePagesAfter) {
  std::lock_guard lock(mutex_);
  purgeResult_ = result;
  freePagesAfterPurge_ = freePagesAfter;
}

std::vector<std::string> FakeHostMemory::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::expected<std::uint64_t, std::error_code> FakeHostMemory::pageSize() const {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("pageSize");
  return pageSize_;
}

std::expected<std::uint64_t, std::error_code> FakeHostMemory::freePages() const {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("freePages");
  return freePages_;
}

std::expected<std::uint64_t, std::error_code> FakeHostMemory::physicalMemory() const {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("physicalMemory");
  return physicalMemory_;
}

void FakeHostMemory::whilePurging(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  whilePurging_ = std::move(action);
}

// Free pages are updated under the lock before the action runs unlocked. The action therefore sees
// the new figure and can call freePages without deadlocking.
std::error_code FakeHostMemory::purgeBufferCache() const {
  std::function<void()> action;
  std::error_code result;
  {
    std::lock_guard lock(mutex_);
    calls_.emplace_back("purgeBufferCache");
    // For example, after setPurge({}, 500) every freePages call after a purge returns 500; with no
    // value the figure is left as it was.
    if (freePagesAfterPurge_) {
      freePages_ = *freePagesAfterPurge_;
    }
    action = whilePurging_;
    result = purgeResult_;
  }
  if (action) {
    action();
  }
  return result;
}

} // namespace lmr::test
