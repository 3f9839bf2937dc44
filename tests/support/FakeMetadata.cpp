/*
 * Answers metadata lookups from test-set items, falling back to real metadata, by default a
 * LinuxMetadata. Every lookup goes through query, which counts it and returns the test's item for
 * that path. Only paths with no item run the beforeQuery hook and then reach the real metadata.
 */
#include "support/FakeMetadata.h"

#include "platform/linux/LinuxMetadata.h"
#include "platform/linux/LinuxPropertyList.h"
#include "platform/linux/LinuxTypeIdentifiers.h"

namespace lmr::test {

FakeMetadata::FakeMetadata(std::shared_ptr<platform::Metadata> real)
    : real_(real ? std::move(real)
                 : std::make_shared<platform::LinuxMetadata>(
                       std::make_shared<platform::LinuxTypeIdentifiers>(),
                       std::make_shared<platform::LinuxPropertyList>())) {}

void FakeMetadata::setItem(const std::string& path, std::optional<platform::MetadataItem> item) {
  std::lock_guard lock(mutex_);
  items_[path] = std::move(item);
}

int FakeMetadata::queryCount() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

void FakeMetadata::beforeQuery(std::function<void(const std::string& path)> hook) {
  std::lock_guard lock(mutex_);
  beforeQuery_ = std::move(hook);
}

// The outer optional tells whether the test set the path, and the inner one is the answer. A path
// set to nullopt therefore answers "no item" without reaching the real metadata.
std::optional<std::optional<platform::MetadataItem>>
FakeMetadata::query(const std::string& path) const {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    // Counted for every query, whether or not the path was set.
    ++queries_;
    if (const auto found = items_.find(path); found != items_.end()) {
      // Returns while still locked, so the hook never runs for a path the test set.
      return found->second;
    }
    hook = beforeQuery_;
  }
  // Runs unlocked, so the hook can call setItem.
  if (hook) {
    hook(path);
  }
  return std::nullopt;
}

std::optional<platform::MetadataItem> FakeMetadata::item(const URL& url) const {
  if (auto set = query(url.path())) {
    return *set;
  }
  return real_->item(url);
}

std::optional<platform::MetadataItem>
FakeMetadata::examinedItem(std::string_view path, const platform::FileStatus& status) const {
  if (auto set = query(std::string(path))) {
    return *set;
  }
  return real_->examinedItem(path, status);
}

std::optional<platform::MetadataItem>
FakeMetadata::walkedItem(std::string_view path, const platform::FileStatus& status) const {
  if (auto set = query(std::string(path))) {
    return *set;
  }
  return real_->walkedItem(path, status);
}

} // namespace lmr::test
