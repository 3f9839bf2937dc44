/*
 * Wraps a real property-list reader, counting reads per path and failing chosen paths before the
 * real reader is reached. parse() passes straight through and is not counted.
 */
#include "support/FakePropertyList.h"

#include "platform/linux/LinuxPropertyList.h"

namespace lmr::test {

FakePropertyList::FakePropertyList(std::shared_ptr<platform::PropertyList> real)
    : real_(real ? std::move(real) : std::make_shared<platform::LinuxPropertyList>()) {}

void FakePropertyList::fail(const std::string& path, platform::PropertyListError error) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(path, error);
}

int FakePropertyList::readCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = reads_.find(path);
  return found == reads_.end() ? 0 : found->second;
}

std::expected<nlohmann::json, platform::PropertyListError>
FakePropertyList::read(const URL& url) const {
  {
    std::lock_guard lock(mutex_);
    ++reads_[url.path()];
    if (const auto found = failures_.find(url.path()); found != failures_.end()) {
      return std::unexpected{found->second};
    }
  }
  // The lock is released before this call, so a slow real read does not block other callers. A
  // failing path is counted too.
  return real_->read(url);
}

std::expected<nlohmann::json, platform::PropertyListError>
FakePropertyList::parse(std::string_view bytes) const {
  return real_->parse(bytes);
}

} // namespace lmr::test
