/*
 * Builders of the scan-group, sub-group, file, duplicate-set and language values that store tests
 * hand to LMRData. Each sets only the fields its arguments give and leaves the rest at their
 * defaults.
 */
#pragma once

#include "store/ScanGroupRecord.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Small builders of the records a finished scan hands to the store.
namespace lmr::test {

// The created argument is wrapped in a Date unchanged; the user and size arguments default to
// empty and 0.
inline ScanGroupRecord groupRecord(ScanGroupName name, double created, std::string user = "",
                                   std::uint64_t size = 0) {
  ScanGroupRecord group;
  group.name = name;
  group.created = Date{created};
  group.user = std::move(user);
  group.size = size;
  return group;
}

inline ScanSubGroupRecord subGroupRecord(IPCShared::ScanSubGroupName name, std::uint64_t size = 0,
                                         std::string userName = "", std::string path = "") {
  ScanSubGroupRecord subGroup;
  subGroup.name = name;
  subGroup.size = size;
  subGroup.userName = std::move(userName);
  subGroup.path = std::move(path);
  return subGroup;
}

// The type defaults to documents when not given.
inline std::shared_ptr<ModelFile> fileAt(const std::string& path, std::uint64_t size,
                                         double lastOpen, FileType type = FileType::documents) {
  return std::make_shared<ModelFile>(path, size, Date{lastOpen}, type);
}

// Every file in the set takes the set's own size, so a set of size s with n files holds n files of
// size s each.
inline std::shared_ptr<ModelDuplicate>
duplicateSet(std::string name, std::uint64_t size,
             std::initializer_list<std::pair<std::string, double>> files) {
  auto set = std::make_shared<ModelDuplicate>(std::move(name));
  set->size = size;
  for (const auto& [path, lastOpen] : files) {
    set->dups.push_back(fileAt(path, size, lastOpen));
  }
  return set;
}

// Each folder is added to urls as a file URL, in the order given.
inline std::shared_ptr<Language> languageWith(const std::string& code, std::uint64_t size,
                                              std::initializer_list<std::string> folders) {
  auto language = std::make_shared<Language>(code);
  language->size = size;
  for (const std::string& folder : folders) {
    language->urls.push_back(URL::fileURL(folder, true));
  }
  return language;
}

} // namespace lmr::test
