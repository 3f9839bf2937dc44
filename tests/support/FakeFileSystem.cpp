#include "support/FakeFileSystem.h"

#include "platform/linux/LinuxFileSystem.h"

namespace lmr::test {

FakeFileSystem::FakeFileSystem(std::shared_ptr<platform::FileSystem> real)
    : real_(real ? std::move(real) : std::make_shared<platform::LinuxFileSystem>()) {}

void FakeFileSystem::failRemoval(const std::string& path, std::error_code error) {
  std::lock_guard lock(mutex_);
  removalFailures_[path] = error;
}

void FakeFileSystem::failMoveToTrash(const std::string& path, std::error_code error) {
  std::lock_guard lock(mutex_);
  moveFailures_[path] = error;
}

void FakeFileSystem::failSize(const std::string& path, std::error_code error) {
  std::lock_guard lock(mutex_);
  sizeFailures_[path] = error;
}

std::vector<std::string> FakeFileSystem::removals() const {
  std::lock_guard lock(mutex_);
  return removals_;
}

std::vector<std::string> FakeFileSystem::movesToTrash() const {
  std::lock_guard lock(mutex_);
  return movesToTrash_;
}

std::error_code FakeFileSystem::failure(const std::map<std::string, std::error_code>& failures,
                                        const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = failures.find(path);
  return found == failures.end() ? std::error_code() : found->second;
}

platform::ItemKind FakeFileSystem::kind(const URL& url) const {
  return real_->kind(url);
}

std::expected<platform::DeepSize, std::error_code>
FakeFileSystem::sizeBelow(const URL& folder) const {
  if (const std::error_code error = failure(sizeFailures_, folder.path())) {
    return std::unexpected{error};
  }
  auto size = real_->sizeBelow(folder);
  if (!size) {
    return size;
  }
  std::vector<std::string> failing;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, error] : sizeFailures_) {
      const URL entry = URL::fileURL(path);
      if (entry.isInside(folder) && !(entry == folder)) {
        failing.push_back(path);
      }
    }
  }
  for (const std::string& path : failing) {
    const auto own = real_->logicalSize(URL::fileURL(path));
    if (!own) {
      continue; // not there: the walk never met it
    }
    size->bytes -= *own;
    size->unreadable.push_back(path);
  }
  return size;
}

std::expected<std::uint64_t, std::error_code> FakeFileSystem::logicalSize(const URL& url) const {
  if (const std::error_code error = failure(sizeFailures_, url.path())) {
    return std::unexpected{error};
  }
  return real_->logicalSize(url);
}

std::error_code FakeFileSystem::recordRemoval(const std::string& path) const {
  {
    std::lock_guard lock(mutex_);
    removals_.push_back(path);
  }
  return failure(removalFailures_, path);
}

std::error_code FakeFileSystem::removeItem(const URL& url) const {
  if (const std::error_code error = recordRemoval(url.path())) {
    return error;
  }
  return real_->removeItem(url);
}

std::expected<URL, std::error_code> FakeFileSystem::canonicalURL(const URL& url) const {
  return real_->canonicalURL(url);
}

std::expected<std::vector<platform::FolderChild>, std::error_code>
FakeFileSystem::listChildren(const URL& folder) const {
  return real_->listChildren(folder);
}

std::error_code FakeFileSystem::removeChild(const URL& folder, std::string_view name) const {
  const std::string path = folder.appendingPathComponent(name).path();
  if (const std::error_code error = recordRemoval(path)) {
    return error;
  }
  return real_->removeChild(folder, name);
}

std::expected<URL, std::error_code> FakeFileSystem::moveToTrash(const URL& url) const {
  {
    std::lock_guard lock(mutex_);
    movesToTrash_.push_back(url.path());
  }
  if (const std::error_code error = failure(moveFailures_, url.path())) {
    return std::unexpected{error};
  }
  return real_->moveToTrash(url);
}

} // namespace lmr::test
