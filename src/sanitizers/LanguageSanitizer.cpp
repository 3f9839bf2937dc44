/*
 * Finds localisation items below the cleaner's roots and groups them by the English name of the
 * language their first ".lproj" component names; the purges then remove the folders of the
 * languages chosen. walkLanguages narrows the roots to the outermost ones, walks each through
 * localisationItems and feeds every accepted item to addFileToLang, which grows the shared
 * languages set and size. Both purges first cut each language's URLs down to those strictly inside
 * a root (ownItems) before Language::purge removes them.
 */
#include "sanitizers/LanguageSanitizer.h"

#include "foundation/QLog.h"
#include "models/StandardizedPath.h"
#include "models/WireValue.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "sanitizers/LocalisationWalk.h"

#include <algorithm>

namespace lmr {

namespace {

// The first component of the path that holds ".lproj", "/" counting as the first.
std::optional<std::string> firstLocalisationComponent(const std::string& path) {
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    const std::string_view component = std::string_view(path).substr(start, end - start);
    // The component only has to contain the extension, and the first one that does wins: in
    // "/Apps/A.app/Resources/fr.lproj/x.strings" the empty component before the leading slash,
    // "Apps", "A.app" and "Resources" are passed over and "fr.lproj" is returned.
    if (component.find(Language::LanguageExtension) != std::string_view::npos) {
      return std::string(component);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The roots worth walking: a root inside another root that is a real folder is met by that
// root's walk (and a root listed twice by its first listing).
std::vector<URL> outermostRoots(const std::vector<URL>& dirs) {
  const auto& fileSystem = *platform::Platform::current().fileSystem;
  std::vector<URL> roots;
  for (std::size_t index = 0; index < dirs.size(); ++index) {
    // Both sides are standardized file URLs marked as folders, so equality and containment are
    // tested on the standardized paths.
    const URL candidate = URL::fileURL(standardizedPath(dirs[index].path()), true);
    bool covered = false;
    for (std::size_t other = 0; other < dirs.size() && !covered; ++other) {
      if (other == index) {
        continue;
      }
      const URL outer = URL::fileURL(standardizedPath(dirs[other].path()), true);
      const bool sameRoot = candidate == outer;
      // A repeated root yields to its earlier listing, and a root inside another yields only when
      // that other is a folder; with dirs {/A, /A/B, /A} and /A a folder, only the first /A is
      // kept.
      if ((sameRoot && other < index) ||
          (!sameRoot && candidate.isInside(outer) &&
           fileSystem.kind(outer) == platform::ItemKind::directory)) {
        covered = true;
      }
    }
    if (!covered) {
      roots.push_back(dirs[index]);
    }
  }
  return roots;
}

} // namespace

Findings<LanguageSet> LanguageSanitizer::langs(const WorkItemPointer& dispatchWorkItem,
                                               const std::vector<std::string>& excludeLangs) {
  return walkLanguages(dispatchWorkItem, excludeLangs, [](const URL&) { return true; });
}

Findings<LanguageSet>
LanguageSanitizer::walkLanguages(const WorkItemPointer& dispatchWorkItem,
                                 const std::vector<std::string>& excludeLangs,
                                 const std::function<bool(const URL&)>& counts) {
  const auto cancelled = [&dispatchWorkItem] { return isCancelled(dispatchWorkItem); };
  // Cancellation is checked before each root, and a root for which localisationItems gives nothing
  // is skipped.
  for (const URL& root : outermostRoots(dirs)) {
    if (cancelled()) {
      break;
    }
    const auto items = localisationItems(root, cancelled);
    if (!items) {
      continue;
    }
    for (const LocalisationItem& item : *items) {
      const URL url = URL::fileURL(item.path, item.isDirectory);
      // size grows only by the items addFileToLang records, and the result carries the totals of
      // every walk so far, not just this one.
      if (counts(url) && addFileToLang(url, item.size, excludeLangs)) {
        size += item.size;
      }
    }
  }
  return {size, languages};
}

bool LanguageSanitizer::addFileToLang(const URL& url, std::uint64_t bytes,
                                      const std::vector<std::string>& excludeLangs) {
  const auto component = firstLocalisationComponent(url.path());
  if (!component) {
    return false;
  }
  const std::optional<std::string> englishName = Language::getLangName(*component);
  if (!englishName) {
    return false;
  }
  auto language = std::make_shared<Language>(*englishName);
  // An already recorded language takes the item before the keep test runs, so a language to keep
  // that is already in the set still grows.
  if (const auto member = languages.find(language); member != languages.end()) {
    (*member)->urls.push_back(url);
    (*member)->size += bytes;
    return true;
  }
  const auto& important = Language::systemIntegrityImportantLanguageNames();
  const bool kept =
      important.contains(language->name) ||
      std::find(excludeLangs.begin(), excludeLangs.end(), language->name) != excludeLangs.end();
  if (kept) {
    QLog("Excluded language: %@", language->name);
    return false;
  }
  language->urls.push_back(url);
  language->size += bytes;
  languages.insert(std::move(language));
  return true;
}

std::vector<URL> LanguageSanitizer::ownItems(const Language& language) const {
  std::vector<URL> own;
  for (const URL& url : language.urls) {
    const URL standard = URL::fileURL(standardizedPath(url.path()), url.hasDirectoryPath());
    bool inside = false;
    for (const URL& root : dirs) {
      const URL folder = URL::fileURL(standardizedPath(root.path()), true);
      // Only a path strictly below some root is kept; the root itself and anything outside every
      // root are logged and dropped.
      inside = inside || (standard.isInside(folder) && !(standard == folder));
    }
    if (inside) {
      own.push_back(standard);
    } else {
      QLog("Not a folder of this cleaner, left alone: %@", quotedDebugString(url.path()));
    }
  }
  return own;
}

std::uint64_t LanguageSanitizer::purge(const SizeDictionary& details) {
  std::uint64_t total = 0;
  for (const auto& [key, bytes] : details) {
    QLog("Clean language: %@", key);
    for (const auto& language : languages) {
      if (wire::nameText(language->fullName) == key) {
        // Every language whose wire name matches the key has its URL list narrowed before purging,
        // and the freed bytes of all matches add up.
        language->urls = ownItems(*language);
        total += language->purge().freed;
      }
    }
  }
  return total;
}

PurgeResult LanguageSanitizer::purge(const SizeDictionary& what, const Found& found,
                                     const WorkItemPointer& /*dispatchWorkItem*/) {
  const auto* existing = std::get_if<LanguageSet>(&found);
  if (existing == nullptr) {
    return {};
  }
  QLog("exists languages: " + std::to_string(existing->size()));
  const auto& important = Language::systemIntegrityImportantLanguageNames();
  PurgeResult result;
  for (const auto& [key, bytes] : what) {
    QLog("--> clean " + key);
    bool matched = false;
    for (const auto& language : *existing) {
      // Null entries and system-integrity languages are passed over even when their name matches
      // the key, so this purge never removes them.
      if (!language || important.contains(language->name) ||
          wire::nameText(language->fullName) != key) {
        continue;
      }
      matched = true;
      language->urls = ownItems(*language);
      const Language::PurgeOutcome outcome = language->purge();
      result.freed += outcome.freed;
      // Only a language of which a folder went (or was already gone) is reported: the stored
      // results drop it.
      if (outcome.removed > 0) {
        result.purged.emplace_back(language);
      } else {
        QLog("None of the folders of language %@ was removed", key);
      }
    }
    if (!matched) {
      QLog("Language %@ not found", key);
    }
  }
  return result;
}

} // namespace lmr
