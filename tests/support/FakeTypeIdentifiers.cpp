/*
 * Wraps a real type table. Chosen file names get their set type before the real table is asked.
 * Conformance holds when the real table says so, or when a path of added edges leads to a type
 * that the real table makes conform.
 */
#include "support/FakeTypeIdentifiers.h"

#include "platform/linux/LinuxTypeIdentifiers.h"

#include <vector>

namespace lmr::test {

FakeTypeIdentifiers::FakeTypeIdentifiers(std::shared_ptr<platform::TypeIdentifiers> real)
    : real_(real ? std::move(real) : std::make_shared<platform::LinuxTypeIdentifiers>()) {}

void FakeTypeIdentifiers::setType(const std::string& fileName, const std::string& type) {
  std::lock_guard lock(mutex_);
  types_.insert_or_assign(fileName, type);
}

void FakeTypeIdentifiers::addConformance(const std::string& type, const std::string& parent) {
  std::lock_guard lock(mutex_);
  parents_.emplace(type, parent);
}

std::string FakeTypeIdentifiers::typeIdentifier(std::string_view fileName,
                                                platform::ItemKind kind) const {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = types_.find(fileName); found != types_.end()) {
      return found->second;
    }
  }
  return real_->typeIdentifier(fileName, kind);
}

bool FakeTypeIdentifiers::conformsTo(std::string_view type, std::string_view parent) const {
  if (real_->conformsTo(type, parent)) {
    return true;
  }
  std::vector<std::string> extraParents;
  {
    std::lock_guard lock(mutex_);
    const auto [first, last] = parents_.equal_range(type);
    for (auto it = first; it != last; ++it) {
      extraParents.push_back(it->second);
    }
  }
  for (const std::string& extra : extraParents) {
    if (conformsTo(extra, parent)) {
      return true;
    }
  }
  return false;
}

} // namespace lmr::test
