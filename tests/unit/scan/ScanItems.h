/*
 * Builders of the model items a cleaner reports, with fixed defaults so tests can make files,
 * duplicate sets, applications and languages without touching the disk.
 */
#pragma once

#include "models/Application.h"
#include "models/Language.h"
#include "models/ModelDuplicate.h"
#include "models/ModelFile.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// Small builders of the items a cleaner finds, made without touching the disk.
namespace lmr::test {

inline std::shared_ptr<ModelFile> fileAt(const std::string& path, std::uint64_t size,
                                         double lastOpen = 1'700'000'000,
                                         FileType type = FileType::documents) {
  // Defaults to a fixed last-open time and the documents type.
  return std::make_shared<ModelFile>(path, size, Date{lastOpen}, type);
}

inline std::shared_ptr<ModelDuplicate> duplicateSet(const std::string& name, std::uint64_t size,
                                                    std::initializer_list<std::string> paths = {}) {
  auto set = std::make_shared<ModelDuplicate>(name);
  set->size = size;
  for (const std::string& path : paths) {
    // Every copy in the set gets the set's own size, not a share of it.
    set->dups.push_back(fileAt(path, size));
  }
  return set;
}

// An application of that bundle path; `name` none gives one without a name.
inline std::shared_ptr<Application>
application(const std::string& path, std::optional<std::string> name, std::uint64_t size) {
  // The name is passed as empty and then overwritten with the optional, so a nullopt leaves the
  // application without a name.
  auto app = std::make_shared<Application>(path, name.value_or(""), "/icon.icns", size,
                                           Date{1'600'000'000}, 3);
  app->name = std::move(name);
  return app;
}

inline std::shared_ptr<Language> language(const std::string& code, std::uint64_t size,
                                          std::initializer_list<std::string> folders = {}) {
  auto result = std::make_shared<Language>(code);
  result->size = size;
  for (const std::string& folder : folders) {
    // Each folder becomes one URL of the language, in the order given.
    result->urls.push_back(URL::fileURL(folder, true));
  }
  return result;
}

} // namespace lmr::test
