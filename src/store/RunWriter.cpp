/*
 * Writes a finished run into the store as rows: a group first, then each sub-group with the item
 * rows its name calls for, each child bound to the identity its parent's insert just returned.
 * Every table has one insert statement, fetched from the context's statement cache on first use
 * and kept in a member slot afterwards. Each row binds all of its parameters, runs once and is
 * reset. Nested items (duplicate details, language paths) are written straight after each parent
 * row so the parent's identity is at hand, and row values are built only when a list is handed in.
 */
#include "store/RunWriter.h"

#include "store/SqlValues.h"
#include "store/StoreContext.h"

#include <SQLiteCpp/Statement.h>

namespace lmr::store {

namespace {

using Name = IPCShared::ScanSubGroupName;

// A parent of none binds NULL, which leaves the row attached to nothing.
void bindParent(SQLite::Statement& statement, int index, std::optional<ObjectID> parent) {
  if (parent) {
    statement.bind(index, static_cast<int64_t>(*parent));
  } else {
    statement.bind(index);
  }
}

// What a sub-group keeps is chosen by its name: the localisation sub-groups their languages,
// the applications sub-group its applications, the duplicates sub-group its sets, every other
// its section map. The big-files sub-group keeps its files as well, so that a later purge can
// check what it is asked to remove against what was found.
bool keepsLanguages(Name name) {
  // Only these two names keep languages; every other name falls through to the later checks in
  // scanSubGroup.
  return name == Name::i18nSystem || name == Name::i18nApps;
}

} // namespace

// The slot is filled once per writer. The cache's prepared() resets and clears the statement on
// that first lookup, but later calls skip the cache, so the reset in execute is what readies a
// kept statement for its next row.
SQLite::Statement& RunWriter::statement(SQLite::Statement*& slot, const char* sql) {
  if (slot == nullptr) {
    slot = &context_.statements().prepared(sql);
  }
  return *slot;
}

// Every parameter is bound again before each row, so a reset is all a statement needs between
// rows.
void RunWriter::execute(SQLite::Statement& statement) {
  // The reset runs from a destructor so that a statement whose step throws is still reset and can
  // be bound again for the next row.
  struct Reset {
    SQLite::Statement& statement;
    ~Reset() { statement.tryReset(); }
  } reset{statement};
  statement.executeStep();
}

// The identity is read from the connection straight after the step, before any other insert can
// replace the last row id.
ObjectID RunWriter::insert(SQLite::Statement& statement) {
  execute(statement);
  return context_.database().getLastInsertRowid();
}

// The group row must be inserted before its sub-groups, because their scanGroup column takes the
// identity returned here.
MOScanGroup RunWriter::scanGroup(const ScanGroupRecord& group, bool purge) {
  SQLite::Statement& insertion = statement(
      insertGroup_,
      "INSERT INTO MOScanGroup (created, isPurge, name, size, userName) VALUES (?, ?, ?, ?, ?)");
  // The values are copied into the row before binding. Text is bound without a copy, so the
  // strings it points to must live in the row until insert has run.
  MOScanGroup row;
  row.created = group.created;
  row.isPurge = purge;
  row.name = std::string(rawValue(group.name));
  row.size = storedSize(group.size);
  row.userName = group.user;
  bindDate(insertion, 1, row.created);
  insertion.bind(2, static_cast<int32_t>(purge ? 1 : 0));
  bindText(insertion, 3, row.name);
  insertion.bind(4, static_cast<int64_t>(row.size));
  bindText(insertion, 5, row.userName);
  row.objectID = insert(insertion);
  row.scanSubGroups.reserve(group.subgroups.size());
  for (const ScanSubGroupRecord& subGroup : group.subgroups) {
    row.scanSubGroups.push_back(scanSubGroup(subGroup, row.objectID));
  }
  return row;
}

MOScanSubGroup RunWriter::scanSubGroup(const ScanSubGroupRecord& subGroup,
                                       std::optional<ObjectID> group) {
  SQLite::Statement& insertion = statement(
      insertSubGroup_,
      "INSERT INTO MOScanSubGroup (name, path, size, userName, scanGroup) VALUES (?, ?, ?, ?, ?)");
  MOScanSubGroup row;
  row.name = std::string(rawValue(subGroup.name));
  row.path = subGroup.path;
  row.size = storedSize(subGroup.size);
  row.userName = subGroup.userName;
  bindText(insertion, 1, row.name);
  bindText(insertion, 2, row.path);
  insertion.bind(3, static_cast<int64_t>(row.size));
  bindText(insertion, 4, row.userName);
  bindParent(insertion, 5, group);
  row.objectID = insert(insertion);
  // The items are written after the sub-group row so that they can point at its identity. Passing
  // nullptr means the returned row carries none of them.
  if (keepsLanguages(subGroup.name)) {
    languages(subGroup.foundLangs, row.objectID, nullptr);
  } else if (subGroup.name == Name::applications) {
    applications(subGroup.foundApps, row.objectID, nullptr);
  } else if (subGroup.name == Name::duplicates) {
    duplicates(subGroup.foundDups, row.objectID, nullptr);
  } else {
    sections(subGroup.found, row.objectID, nullptr);
    // A big-files sub-group writes both its section map and one MOFile row per found file.
    if (subGroup.name == Name::bigFiles) {
      bigFiles(subGroup.foundBigFiles, row.objectID, nullptr);
    }
  }
  return row;
}

void RunWriter::sections(const SectionMap& found, Parent subGroup,
                         std::vector<MOScanSection>* rows) {
  SQLite::Statement& insertion = statement(
      insertSection_, "INSERT INTO MOScanSection (name, size, scanSubGroup) VALUES (?, ?, ?)");
  // Sections are written in the map's key order. Sizes beyond the signed range are held at the
  // largest value by storedSize.
  for (const auto& [key, bytes] : found) {
    const std::int64_t size = storedSize(bytes);
    bindText(insertion, 1, key);
    insertion.bind(2, static_cast<int64_t>(size));
    bindParent(insertion, 3, subGroup);
    const ObjectID id = insert(insertion);
    if (rows != nullptr) {
      rows->push_back({id, key, size});
    }
  }
}

void RunWriter::applications(const SharedSet<Application>& apps, Parent subGroup,
                             std::vector<MOApplicationsInstalled>* rows) {
  SQLite::Statement& insertion =
      statement(insertApplication_,
                "INSERT INTO MOApplicationsInstalled (iconPath, lastOpen, name, path, size, "
                "timesLaunched, subGroupId) VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (const auto& app : apps) {
    // Null entries in the set are skipped and make no row.
    if (!app) {
      continue;
    }
    // An application never opened is stored with the distant past, and one with no count is stored
    // with 0 launches; the returned row holds the same values as the file.
    const Date lastOpen = app->lastOpened.value_or(Date::distantPast());
    const std::int64_t size = storedSize(app->size);
    const std::int64_t timesLaunched = app->useCount.value_or(0);
    bindText(insertion, 1, app->icon);
    bindDate(insertion, 2, lastOpen);
    bindText(insertion, 3, app->name);
    bindText(insertion, 4, app->path.path());
    insertion.bind(5, static_cast<int64_t>(size));
    insertion.bind(6, static_cast<int64_t>(timesLaunched));
    bindParent(insertion, 7, subGroup);
    const ObjectID id = insert(insertion);
    if (rows != nullptr) {
      rows->push_back({id, app->icon, lastOpen, app->name, app->path.path(), size, timesLaunched});
    }
  }
}

void RunWriter::duplicates(const std::vector<std::shared_ptr<ModelDuplicate>>& sets,
                           Parent subGroup, std::vector<MODuplicates>* rows) {
  SQLite::Statement& insertion = statement(
      insertDuplicates_, "INSERT INTO MODuplicates (name, size, subGroupId) VALUES (?, ?, ?)");
  for (const auto& set : sets) {
    if (!set) {
      continue;
    }
    const std::int64_t size = storedSize(set->size);
    bindText(insertion, 1, set->name);
    insertion.bind(2, static_cast<int64_t>(size));
    bindParent(insertion, 3, subGroup);
    const ObjectID id = insert(insertion);
    // Without a list the details are still written, only with no row values built.
    if (rows == nullptr) {
      duplicateDetails(set->dups, id, nullptr);
      continue;
    }
    // row is a reference into rows. duplicateDetails appends only to row.dups, never to rows, so
    // the reference stays valid through the call.
    MODuplicates& row = rows->emplace_back(MODuplicates{id, set->name, size, {}});
    duplicateDetails(set->dups, id, &row.dups);
  }
}

void RunWriter::duplicateDetails(const std::vector<std::shared_ptr<ModelFile>>& files,
                                 Parent duplicates, std::vector<MODupsDetails>* rows) {
  SQLite::Statement& insertion =
      statement(insertDetails_,
                "INSERT INTO MODupsDetails (lastopen, path, size, parentInfo) VALUES (?, ?, ?, ?)");
  for (const auto& file : files) {
    if (!file) {
      continue;
    }
    const std::int64_t size = storedSize(file->fileSize);
    bindDate(insertion, 1, file->lastOpen);
    bindText(insertion, 2, file->fileURL.path());
    insertion.bind(3, static_cast<int64_t>(size));
    bindParent(insertion, 4, duplicates);
    const ObjectID id = insert(insertion);
    if (rows != nullptr) {
      rows->push_back({id, file->lastOpen, file->fileURL.path(), size});
    }
  }
}

void RunWriter::bigFiles(const std::vector<std::shared_ptr<ModelFile>>& files, Parent subGroup,
                         std::vector<MOFile>* rows) {
  SQLite::Statement& insertion =
      statement(insertFile_, "INSERT INTO MOFile (fileName, fileSize, fileType, lastOpen, path, "
                             "subGroupId) VALUES (?, ?, ?, ?, ?, ?)");
  for (const auto& file : files) {
    if (!file) {
      continue;
    }
    const std::int64_t size = storedSize(file->fileSize);
    // The type's raw value is copied into a local so that the text parameter, bound without a
    // copy, points at a string that lives until insert has run.
    const std::string fileType(rawValue(file->fileType));
    bindText(insertion, 1, file->fileName);
    insertion.bind(2, static_cast<int64_t>(size));
    bindText(insertion, 3, fileType);
    bindDate(insertion, 4, file->lastOpen);
    bindText(insertion, 5, file->fileURL.path());
    bindParent(insertion, 6, subGroup);
    const ObjectID id = insert(insertion);
    if (rows != nullptr) {
      rows->push_back({id, file->fileName, size, fileType, file->lastOpen, file->fileURL.path()});
    }
  }
}

void RunWriter::languages(const SharedSet<Language>& languages, Parent subGroup,
                          std::vector<MOLanguage>* rows) {
  SQLite::Statement& insertion =
      statement(insertLanguage_,
                "INSERT INTO MOLanguage (fullName, name, size, subgroup) VALUES (?, ?, ?, ?)");
  for (const auto& language : languages) {
    if (!language) {
      continue;
    }
    const std::int64_t size = storedSize(language->size);
    bindText(insertion, 1, language->fullName);
    bindText(insertion, 2, language->name);
    insertion.bind(3, static_cast<int64_t>(size));
    bindParent(insertion, 4, subGroup);
    const ObjectID id = insert(insertion);
    // As with duplicates, each language's paths follow its row directly, whether or not row values
    // are wanted.
    if (rows == nullptr) {
      languageURLs(language->urls, id, nullptr);
      continue;
    }
    MOLanguage& row =
        rows->emplace_back(MOLanguage{id, language->fullName, language->name, size, {}});
    languageURLs(language->urls, id, &row.urls);
  }
}

void RunWriter::languageURLs(const std::vector<URL>& urls, Parent language,
                             std::vector<MOLanguageURL>* rows) {
  SQLite::Statement& insertion =
      statement(insertLanguageURL_, "INSERT INTO MOLanguageURL (path, lang) VALUES (?, ?)");
  // URLs are held as values, so unlike the other item lists there is no null entry to skip.
  for (const URL& url : urls) {
    bindText(insertion, 1, url.path());
    bindParent(insertion, 2, language);
    const ObjectID id = insert(insertion);
    if (rows != nullptr) {
      rows->push_back({id, url.path()});
    }
  }
}

// The new row is created even for an empty list. Each group is then linked to it through its
// backgroundScan column; an identity with no group row changes nothing, since an UPDATE matching
// no row is not an error.
ObjectID RunWriter::backgroundScanResults(const std::vector<ObjectID>& groups) {
  SQLite::Statement& insertion =
      statement(insertBackgroundScan_, "INSERT INTO MOBackgroundScanResults (created) VALUES (?)");
  bindDate(insertion, 1, Date::now());
  const ObjectID row = insert(insertion);
  SQLite::Statement& join =
      statement(joinBackgroundScan_, "UPDATE MOScanGroup SET backgroundScan = ? WHERE id = ?");
  for (const ObjectID group : groups) {
    // The row identity is bound again for each group, although it never changes, so this statement
    // keeps the rule of binding every parameter per row.
    join.bind(1, static_cast<int64_t>(row));
    join.bind(2, static_cast<int64_t>(group));
    execute(join);
  }
  return row;
}

} // namespace lmr::store
