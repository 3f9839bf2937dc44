/*
 * Models a language whose localisation folders a scan found. It maps between codes and English
 * names through languageNameTable, building one map for each direction lazily. It derives a
 * language from a folder name, sizes folders, and purges them. The constructor accepts either a
 * code or an English name. purge removes only items whose last component ends with
 * LanguageExtension, and counts both the items that went and the bytes freed. Identity is the code
 * under canonical Unicode equality.
 */
#include "models/Language.h"

#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "models/LanguageNames.h"
#include "models/WireValue.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/Unicode.h"

#include <cctype>
#include <cstdio>
#include <system_error>

namespace lmr {

namespace {

// Built once, on first use. When two codes share an English name, emplace keeps the first code in
// table order.
const std::unordered_map<std::string, std::string>& codesByEnglishName() {
  static const auto byName = [] {
    std::unordered_map<std::string, std::string> map;
    for (const auto& [code, englishName] : languageNameTable()) {
      map.emplace(englishName, code);
    }
    return map;
  }();
  return byName;
}

// Removes every non-overlapping occurrence, left to right; for example, removing "ab" from
// "xabyab" gives "xy".
std::string removingAll(std::string_view text, std::string_view piece) {
  std::string result;
  std::size_t start = 0;
  for (std::size_t found = text.find(piece); found != std::string_view::npos;
       found = text.find(piece, start)) {
    result.append(text.substr(start, found - start));
    start = found + piece.size();
  }
  result.append(text.substr(start));
  return result;
}

void logLangName(std::string_view folderName, std::string_view result) {
  QLog("===== MY getLangName:" + std::string(folderName) + " = " + std::string(result));
}

bool isLocalisationItem(const URL& url) {
  // The name must be longer than the extension, so a component that is only the extension is no
  // localisation item.
  const std::string component = url.lastPathComponent();
  return component.size() > Language::LanguageExtension.size() &&
         component.ends_with(Language::LanguageExtension);
}

} // namespace

const std::set<std::string, std::less<>>& Language::systemIntegrityImportantLanguageNames() {
  static const std::set<std::string, std::less<>> names{"en"};
  return names;
}

const std::unordered_map<std::string, std::string>& Language::LanguageNamesDictionary() {
  static const auto dictionary = [] {
    std::unordered_map<std::string, std::string> map;
    for (const auto& [code, englishName] : languageNameTable()) {
      map.emplace(code, englishName);
    }
    return map;
  }();
  return dictionary;
}

// A known code sets the code as name and its English name as fullName. Otherwise the text is kept
// as fullName, and name is set only when that text is a known English name; if not, name is left
// untouched.
Language::Language(std::string_view withName) {
  const auto& names = LanguageNamesDictionary();
  if (const auto found = names.find(std::string(withName)); found != names.end()) {
    name = found->first;
    fullName = found->second;
    return;
  }
  fullName = withName;
  const auto& codes = codesByEnglishName();
  if (const auto found = codes.find(fullName); found != codes.end()) {
    name = found->second;
  }
}

std::optional<std::string> Language::getLangName(std::string_view folderName) {
  if (folderName.empty()) {
    logLangName(folderName, "nil");
    return std::nullopt;
  }
  // After the ends_with test, every occurrence of the extension is removed, not only the trailing
  // one.
  const std::string stripped = folderName.ends_with(LanguageExtension)
                                   ? removingAll(folderName, LanguageExtension)
                                   : std::string(folderName);
  // A folder named by an English name yields that name itself.
  if (codesByEnglishName().contains(stripped)) {
    logLangName(folderName, stripped);
    return stripped;
  }
  // Otherwise the first two user-perceived characters, lowercased, form a code; for example,
  // "FR_ca" becomes "fr" and gives that code's English name. Fewer than two characters give none,
  // and nothing is logged.
  const auto characters = unicode::graphemes(stripped);
  if (characters.size() < 2) {
    return std::nullopt;
  }
  std::string code = characters[0] + characters[1];
  for (char& each : code) {
    // std::tolower changes ASCII letters only; other bytes pass through, and the lookup then
    // misses.
    each = static_cast<char>(std::tolower(static_cast<unsigned char>(each)));
  }
  const auto& names = LanguageNamesDictionary();
  const auto found = names.find(code);
  if (found == names.end()) {
    return std::nullopt;
  }
  logLangName(folderName, debugText(std::optional<std::string>(found->second)));
  return found->second;
}

// Uses the size of what lies below when the walk finds entries. A plain file or an empty folder
// falls back to its own logical size, and an unreadable item gives 0.
std::uint64_t Language::directorySize(const URL& url) {
  const auto& fileSystem = *platform::Platform::current().fileSystem;
  if (const auto below = fileSystem.sizeBelow(url); below && below->entries > 0) {
    return below->bytes;
  }
  const auto own = fileSystem.logicalSize(url);
  if (!own) {
    // Standard output, not the log: the callers size thousands of paths and a vanished one is
    // routine, not worth a line in the log file.
    std::printf("%s\n", own.error().message().c_str());
    std::fflush(stdout);
    return 0;
  }
  return *own;
}

nlohmann::json Language::asDictionary() const {
  return {{std::string(RemoteMessageKey::ScanResults::sectionName), wire::nameText(fullName)},
          {std::string(RemoteMessageKey::ScanResults::sectionSize), size}};
}

Language::PurgeOutcome Language::purge() const {
  const auto& fileSystem = *platform::Platform::current().fileSystem;
  // `removed` counts items that are gone; `freed` sums the bytes reported for each removal.
  PurgeOutcome outcome;
  for (const URL& url : urls) {
    QLog("Remove: " + url.description());
    // The list may come back from the store: whatever it says, only localisation items go.
    if (!isLocalisationItem(url)) {
      QLog("Error delete file: %@", url.path() + " is not a localisation folder");
      continue;
    }
    // Sized and removed through the same held folder; a folder only while it is one.
    const auto removed = fileSystem.removeFound(url, platform::foundKind(url),
                                                platform::FoundRemoval::deletePermanently);
    if (!removed) {
      QLog("Error delete file: %@", removed.error().message());
      // A folder that is no longer there is gone all the same, with nothing freed.
      if (removed.error() == std::errc::no_such_file_or_directory) {
        // Counted as removed, but nothing is added to `freed`.
        ++outcome.removed;
      }
      continue;
    }
    // The bytes count even when part of the item stays, although the item itself is then not
    // counted as removed.
    outcome.freed += removed->bytes;
    if (removed->stays) {
      QLog("Error delete file: %@", removed->stays.message());
      continue;
    }
    ++outcome.removed;
  }
  return outcome;
}

// Only the code is compared; fullName, size and urls play no part, and hash() follows the same
// canonical form.
bool Language::operator==(const Language& other) const {
  return unicode::canonicallyEqual(name, other.name);
}

std::size_t Language::hash() const {
  return unicode::canonicalHash(name);
}

std::string Language::description() const {
  return "Name = " + fullName + ", Size = " + std::to_string(size) +
         ", Files = " + std::to_string(urls.size());
}

} // namespace lmr
