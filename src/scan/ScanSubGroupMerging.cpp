#include "scan/ScanSubGroup.h"

#include "models/StandardizedPath.h"
#include "platform/Unicode.h"
#include "scan/ByteSum.h"

#include <string>
#include <unordered_set>
#include <utility>

namespace lmr {

namespace {

// Keeps the items of `items` whose key no element of `removed` has, in their order. Keys are
// canonical forms, so that equal names in another Unicode normalisation match.
template <class Items, class Removed, class KeyOf>
Items kept(const Items& items, const Removed& removed, KeyOf keyOf) {
  std::unordered_set<std::string> removedKeys;
  for (const auto& other : removed) {
    if (other) {
      removedKeys.insert(keyOf(*other));
    }
  }
  Items result;
  for (const auto& item : items) {
    if (!item || !removedKeys.contains(keyOf(*item))) {
      result.insert(result.end(), item);
    }
  }
  return result;
}

template <class Items, class Bytes> std::uint64_t sumOf(const Items& items, Bytes bytes) {
  std::uint64_t total = 0;
  for (const auto& item : items) {
    if (item) {
      total = addBytes(total, bytes(*item));
    }
  }
  return total;
}

// Applications without a name match each other and no named one.
std::string applicationKey(const Application& application) {
  return application.name ? "name:" + unicode::canonicalKey(*application.name) : "unnamed";
}

} // namespace

void ScanSubGroup::xorSections(const SizeDictionary& sections) {
  SizeDictionary result;
  std::uint64_t total = 0;
  // The dictionaries compare keys under canonical equivalence.
  for (const auto& [key, bytes] : found) {
    if (!sections.contains(key)) {
      result.emplace(key, bytes);
      total = addBytes(total, bytes);
    }
  }
  found = std::move(result);
  size = total;
}

void ScanSubGroup::xorLanguages(const LanguageSet& languages) {
  foundLangs = kept(foundLangs, languages,
                    [](const Language& language) { return unicode::canonicalKey(language.name); });
  size = sumOf(foundLangs, [](const Language& language) { return language.size; });
}

void ScanSubGroup::xorApplications(const ApplicationSet& applications) {
  foundApps = kept(foundApps, applications, applicationKey);
  size = sumOf(foundApps, [](const Application& application) { return application.size; });
}

void ScanSubGroup::xorDuplicates(const DuplicateList& duplicates) {
  foundDups = kept(foundDups, duplicates,
                   [](const ModelDuplicate& set) { return unicode::canonicalKey(set.name); });
  size = sumOf(foundDups, [](const ModelDuplicate& set) { return set.size; });
}

void ScanSubGroup::minusBigFiles(const FileList& bigFiles) {
  // The identity of ModelFile: the standardized path.
  foundBigFiles = kept(foundBigFiles, bigFiles, [](const ModelFile& file) {
    return unicode::canonicalKey(standardizedPath(file.fileURL.path()));
  });
  size = sumOf(foundBigFiles, [](const ModelFile& file) { return file.fileSize; });
}

} // namespace lmr
