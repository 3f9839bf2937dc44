#pragma once

#include "platform/TypeIdentifiers.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace lmr::test {

// The real table, with types chosen for given file names and extra conformance edges, so a
// test can give a file any type it likes (an image that carries a document extension, say).
class FakeTypeIdentifiers final : public platform::TypeIdentifiers {
public:
  explicit FakeTypeIdentifiers(std::shared_ptr<platform::TypeIdentifiers> real = nullptr);

  // Every item named `fileName` (whatever its kind) gets `type`.
  void setType(const std::string& fileName, const std::string& type);
  // `type` conforms to `parent` and to everything `parent` conforms to.
  void addConformance(const std::string& type, const std::string& parent);

  std::string typeIdentifier(std::string_view fileName, platform::ItemKind kind) const override;
  bool conformsTo(std::string_view type, std::string_view parent) const override;

private:
  std::shared_ptr<platform::TypeIdentifiers> real_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> types_;
  std::multimap<std::string, std::string, std::less<>> parents_;
};

} // namespace lmr::test
