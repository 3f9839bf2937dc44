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

std::optional<platform::MetadataItem> FakeMetadata::item(const URL& url) const {
  {
    std::lock_guard lock(mutex_);
    ++queries_;
    if (const auto found = items_.find(url.path()); found != items_.end()) {
      return found->second;
    }
  }
  return real_->item(url);
}

std::optional<platform::MetadataItem>
FakeMetadata::walkedItem(std::string_view path, const platform::FileStatus& status) const {
  {
    std::lock_guard lock(mutex_);
    ++queries_;
    if (const auto found = items_.find(std::string(path)); found != items_.end()) {
      return found->second;
    }
  }
  return real_->walkedItem(path, status);
}

} // namespace lmr::test
