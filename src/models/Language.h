#pragma once

#include "platform/URL.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lmr {

// One language of the localisation clean-up: its ".lproj" folders, its code and English name,
// and the bytes the folders take. Shared by reference (std::shared_ptr, SharedSet): a cleaner
// adds folders and sizes to a member of its set in place.
class Language {
public:
  static constexpr std::string_view LanguageExtension = ".lproj";
  // Codes never offered or removed, whatever a request asks.
  static const std::set<std::string, std::less<>>& systemIntegrityImportantLanguageNames();
  // Code -> English name.
  static const std::unordered_map<std::string, std::string>& LanguageNamesDictionary();

  // `withName` is a code or an English name of the table; any other text becomes the English
  // name of a language without a code.
  explicit Language(std::string_view withName);

  // The English name of the language of a localisation folder ("fr.lproj", "French.lproj",
  // "fr_CA.lproj" all give "French"), or none.
  static std::optional<std::string> getLangName(std::string_view folderName);

  // The logical bytes of everything below `url` (hidden files and package contents included,
  // links not followed), or the size of `url` itself when nothing lies below it.
  static std::uint64_t directorySize(const URL& url);

  // The reply section: "sectionName" and "sectionSize".
  nlohmann::json asDictionary() const;

  struct PurgeOutcome {
    std::uint64_t freed = 0;
    std::size_t removed = 0; // the folders that went, or were already gone
  };

  // Removes every folder of `urls` permanently and gives the bytes freed and the folders that
  // went. A folder no longer there counts as gone, with 0 bytes (its "Error delete file" line
  // logged all the same); one that could not be removed does not. Only items whose name ends in
  // ".lproj" are removed; anything else in `urls` is logged and left alone.
  PurgeOutcome purge() const;

  // Identity is the code alone, compared under canonical equivalence.
  bool operator==(const Language& other) const;
  std::size_t hash() const;
  std::string description() const;

  std::vector<URL> urls;
  std::string name;
  std::string fullName;
  std::uint64_t size = 0;
};

} // namespace lmr
