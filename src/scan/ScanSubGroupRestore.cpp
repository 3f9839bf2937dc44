/*
 * Rebuilds a sub-group from a stored row. Each of the row's lists is turned back into the model
 * objects of its found field, and then the cleaner is bound from the table by the restored name,
 * user and path, without being built. A single entry is dropped when an optional it needs is
 * missing, and every stored size passes through restoredSize. A row whose name is missing or
 * unknown keeps the temporaryFiles name with empty fields, and only the binding step runs.
 */
#include "scan/ScanSubGroup.h"

#include "scan/RestoredSize.h"

#include "models/FileType.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace lmr {

namespace {

std::string describeRow(const MOScanSubGroup& row) {
  return "<MOScanSubGroup " + std::to_string(row.objectID) + ": name=" + row.name.value_or("nil") +
         ", size=" + std::to_string(row.size) + ", userName=" + row.userName.value_or("nil") +
         ", path=" + row.path.value_or("nil") +
         ", sections=" + std::to_string(row.sections.size()) +
         ", bigFiles=" + std::to_string(row.bigFiles.size()) +
         ", appsInstalled=" + std::to_string(row.appsInstalled.size()) +
         ", duplicates=" + std::to_string(row.duplicates.size()) +
         ", languages=" + std::to_string(row.languages.size()) + ">";
}

void restoreSections(const std::vector<MOScanSection>& rows, SizeDictionary& found) {
  for (const MOScanSection& row : rows) {
    // Sections without a name are skipped; a repeated name keeps the size of its last row.
    if (row.name) {
      found[*row.name] = restoredSize(row.size);
    }
  }
}

void restoreBigFiles(const std::vector<MOFile>& rows, FileList& files) {
  for (const MOFile& row : rows) {
    if (!row.path) {
      continue;
    }
    // A missing or unknown file type falls back to documents and a missing last-open date to the
    // distant past, so a file row needs only its path.
    const FileType type = row.fileType
                              ? fromRawValue<FileType>(*row.fileType).value_or(FileType::documents)
                              : FileType::documents;
    files.push_back(std::make_shared<ModelFile>(*row.path, restoredSize(row.fileSize),
                                                row.lastOpen.value_or(Date::distantPast()), type));
  }
}

void restoreApplications(const std::vector<MOApplicationsInstalled>& rows,
                         ApplicationSet& applications) {
  for (const MOApplicationsInstalled& row : rows) {
    // Both name and path are required; the icon path falls back to empty and the last-open date to
    // the distant past.
    if (!row.name || !row.path) {
      continue;
    }
    applications.insert(std::make_shared<Application>(
        *row.path, *row.name, row.iconPath.value_or(""), restoredSize(row.size),
        row.lastOpen.value_or(Date::distantPast()), row.timesLaunched));
  }
}

void restoreDuplicates(const std::vector<MODuplicates>& rows, DuplicateList& sets) {
  for (const MODuplicates& row : rows) {
    if (!row.name) {
      continue;
    }
    auto set = std::make_shared<ModelDuplicate>(*row.name);
    set->size = restoredSize(row.size);
    // A duplicate entry needs both a path and a last-open date or it is dropped, while the set
    // keeps its stored size.
    for (const MODupsDetails& detail : row.dups) {
      if (detail.path && detail.lastopen) {
        set->dups.push_back(std::make_shared<ModelFile>(*detail.path, restoredSize(detail.size),
                                                        *detail.lastopen, std::nullopt));
      }
    }
    sets.push_back(std::move(set));
  }
}

void restoreLanguages(const std::vector<MOLanguage>& rows, LanguageSet& languages) {
  for (const MOLanguage& row : rows) {
    // A language needs only its full name; its URLs without a path are dropped.
    if (!row.fullName) {
      continue;
    }
    auto language = std::make_shared<Language>(*row.fullName);
    language->size = restoredSize(row.size);
    for (const MOLanguageURL& url : row.urls) {
      if (url.path) {
        language->urls.push_back(URL::fileURL(*url.path, true));
      }
    }
    languages.insert(std::move(language));
  }
}

} // namespace

// The name starts as temporaryFiles, so the early return still leaves a named sub-group whose
// size, user and path are empty.
ScanSubGroup::ScanSubGroup(const MOScanSubGroup& managedObject) : name(Name::temporaryFiles) {
  std::cout << describeRow(managedObject) << '\n';
  const std::optional<Name> storedName =
      managedObject.name ? fromRawValue<Name>(*managedObject.name) : std::nullopt;
  if (!storedName) {
    set_sanitizer();
    return;
  }
  name = *storedName;
  size = restoredSize(managedObject.size);
  userName = managedObject.userName.value_or("");
  path = managedObject.path.value_or("");
  std::cout << "Inside restored " << caseName(name) << '\n';
  restoreSections(managedObject.sections, found);
  restoreBigFiles(managedObject.bigFiles, foundBigFiles);
  restoreApplications(managedObject.appsInstalled, foundApps);
  restoreDuplicates(managedObject.duplicates, foundDups);
  restoreLanguages(managedObject.languages, foundLangs);
  // Bound last, after userName and path are restored, because the table binding takes all three.
  set_sanitizer();
}

} // namespace lmr
