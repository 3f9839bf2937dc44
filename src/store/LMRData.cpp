/*
 * Implements LMRData's store operations. Each writing call runs inside store::saving, opens a
 * StoreContext::Operation and ends with operation.save(), except deleteAll, which keeps its change
 * pending. Rows are written by RunWriter and read by RowReader. Storing a whole run also keeps the
 * store bounded. Untrusted runs are measured in page bytes before and after writing, and the
 * oldest are dropped to fit. Scan runs beyond keptScanRuns are deleted. Purge runs beyond
 * keptPurgeRuns are deleted unless the newest scan still needs them, and their sizes are folded
 * into PrunedPurges. The helper statements are obtained through context_.statements().prepared,
 * and each use is held by a StatementScope.
 */
#include "store/LMRData.h"

#include "foundation/QLog.h"
#include "platform/Platform.h"
#include "platform/SearchPaths.h"
#include "store/SqlValues.h"
#include "store/StoreFailures.h"
#include "store/StoreFile.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <stdexcept>
#include <variant>

namespace lmr {

namespace {

using store::StoreContext;

// Fails with a StoreFailure when the search paths give no local Application Support folder.
// Otherwise it uses only the first folder they give.
URL storeLocation() {
  const std::vector<URL> folders = platform::Platform::current().searchPaths->urls(
      platform::SearchPathDirectory::applicationSupport, platform::localDomainMask);
  if (folders.empty()) {
    store::fail("Error create application support directory: the system names no local "
                "Application Support folder");
  }
  return folders.front()
      .appendingPathComponent(LMRData::storeFolderName, true)
      .appendingPathComponent(LMRData::storeName);
}

// Whether a value may go into a column of this attribute type. Strings and dates may also be null
// (monostate); 64-bit integers and booleans may not. A double column also takes an int64, so the
// integer 3 fits doubleValue, while 3.0 does not fit integer64.
bool accepts(store::AttributeType type, const StoreValue& value) {
  using store::AttributeType;
  switch (type) {
  case AttributeType::string:
    return std::holds_alternative<std::monostate>(value) ||
           std::holds_alternative<std::string>(value);
  case AttributeType::date:
    return std::holds_alternative<std::monostate>(value) || std::holds_alternative<Date>(value);
  case AttributeType::integer64:
    return std::holds_alternative<std::int64_t>(value);
  case AttributeType::doubleValue:
    return std::holds_alternative<double>(value) || std::holds_alternative<std::int64_t>(value);
  case AttributeType::boolean:
    return std::holds_alternative<bool>(value);
  }
  return false;
}

// The item tables of a run, with the column by which the background results match an item of a
// purge with one of the scan (the standardized path for big files, the name for the others).
struct PurgedItemTable {
  const char* table;
  const char* subGroup;
  const char* key;
};
// Each entry's position, 1 to 5, becomes the kind column of itemsNamedByNoOtherPurgeSql. This
// keeps equal keys from different tables apart, such as a section and a language that are both
// named "en".
constexpr PurgedItemTable purgedItemTables[] = {{"MOScanSection", "scanSubGroup", "name"},
                                                {"MOLanguage", "subgroup", "name"},
                                                {"MOApplicationsInstalled", "subGroupId", "name"},
                                                {"MODuplicates", "subGroupId", "name"},
                                                {"MOFile", "subGroupId", "path"}};

// An untrusted run of at least this many bytes empties the write-ahead log once stored; the log
// of a smaller one stays within its size limit anyway.
constexpr std::int64_t emptiedLogAfter = 1 << 20;

// One row for each item run ?1 names (its sub-group's name, its table, its key) that no other
// purge run of group ?2 and user ?3 made after ?4 names in a sub-group of the same name. Keys
// are compared as stored, so a key another run spells in another Unicode form counts as not
// named: such a run is kept rather than lost.
std::string itemsNamedByNoOtherPurgeSql() {
  // For each table, selects (sub-group name, kind, key). The first entry gives "SELECT s.name, 1,
  // i.name FROM MOScanSubGroup s JOIN MOScanSection i ON i.scanSubGroup = s.id ".
  std::string mine;
  std::string others;
  int kind = 0;
  for (const PurgedItemTable& items : purgedItemTables) {
    const std::string columns = "SELECT s.name, " + std::to_string(++kind) + ", i." + items.key +
                                " FROM MOScanSubGroup s JOIN " + items.table + " i ON i." +
                                items.subGroup + " = s.id ";
    // SQLite gives UNION ALL and EXCEPT equal precedence and reads them left to right. The
    // compound is therefore (mine1 ∪ … ∪ mine5) − others1 − … − others5, so each table's items
    // named by other runs are taken out of all of this run's items.
    mine += (mine.empty() ? "" : " UNION ALL ") + columns + "WHERE s.scanGroup = ?1";
    others += " EXCEPT " + columns + "JOIN otherRuns o ON s.scanGroup = o.id";
  }
  // otherRuns are the purge runs with the same name and user made after ?4, without the run
  // itself. IS makes a NULL name or user match a NULL one. LIMIT 1 is enough because only whether
  // any row is left matters.
  return "WITH otherRuns(id) AS (SELECT id FROM MOScanGroup WHERE isPurge = 1 AND name IS ?2 "
         "AND userName IS ?3 AND created > ?4 AND id <> ?1) SELECT 1 FROM (" +
         mine + others + ") LIMIT 1";
}

} // namespace

LMRData::LMRData() : LMRData(storeLocation()) {}

LMRData::LMRData(const URL& storeURL) : LMRData(store::openStoreFile(storeURL), storeURL) {}

LMRData::LMRData(std::unique_ptr<SQLite::Database> database, std::optional<URL> storeURL)
    : storeURL_(std::move(storeURL)), context_(std::move(database)) {}

LMRData::~LMRData() = default;

std::unique_ptr<LMRData> LMRData::inMemory() {
  // Uses new rather than make_unique because this constructor is private.
  return std::unique_ptr<LMRData>(new LMRData(store::openMemoryStore(), std::nullopt));
}

MOScanGroup LMRData::store(const ScanGroupRecord& scanGroup, bool background, bool purge) {
  store::requireEntity(entityNames.scanGroup);
  return store::saving(context_, [&] {
    StoreContext::Operation operation(context_);
    // Only an untrusted run needs a measurement. bytesInUse counts the pending pages of the open
    // transaction, so the difference below is what this run wrote.
    const std::int64_t before = scanGroup.untrusted ? bytesInUse() : 0;
    MOScanGroup row = writer_.scanGroup(scanGroup, purge);
    if (background) {
      writer_.backgroundScanResults({row.objectID});
    }
    std::int64_t untrustedBytes = 0;
    if (scanGroup.untrusted) {
      // This can be zero or less when the run reused pages freed earlier. keepUntrustedRunsWithin
      // records such a run as 0 bytes.
      untrustedBytes = bytesInUse() - before;
      // Runs before any pruning, and before the save. A run larger than keptUntrustedBytes on its
      // own throws here, which fails the whole call and rolls the run back with it.
      keepUntrustedRunsWithin(row, untrustedBytes);
    }
    // Each kind of run prunes only runs of its own kind, group and user.
    if (purge) {
      prunePurgeRuns(row);
    } else {
      pruneScanRuns(row);
    }
    // A single commit writes the run, its background row and every deletion together.
    operation.save();
    // A store in memory has no file, so it has no write-ahead log to empty.
    if (untrustedBytes >= emptiedLogAfter && storeURL_) {
      // What such a run wrote into the log counts on disk until the log is emptied; the run is
      // stored whether or not that can be done now.
      context_.database().tryExec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return row;
  });
}

void LMRData::store(const std::vector<MOScanGroup>& backgroundScanGroups) {
  store::requireEntity(entityNames.backgroundScanResults);
  store::saving(context_, [&] {
    StoreContext::Operation operation(context_);
    std::vector<ObjectID> groups;
    // Only the object IDs reach the writer, and it makes one background row for the whole list.
    groups.reserve(backgroundScanGroups.size());
    for (const MOScanGroup& group : backgroundScanGroups) {
      groups.push_back(group.objectID);
    }
    writer_.backgroundScanResults(groups);
    operation.save();
  });
}

template <class Row, class Write>
std::vector<Row> LMRData::storeItems(std::string_view entityName, Write write) {
  store::requireEntity(entityName);
  return store::saving(context_, [&] {
    StoreContext::Operation operation(context_);
    std::vector<Row> rows;
    write(&rows);
    operation.save();
    return rows;
  });
}

MOScanSubGroup LMRData::store(const ScanSubGroupRecord& scanSubGroup) {
  store::requireEntity(entityNames.scanSubGroup);
  return store::saving(context_, [&] {
    StoreContext::Operation operation(context_);
    MOScanSubGroup row = writer_.scanSubGroup(scanSubGroup, std::nullopt);
    operation.save();
    return row;
  });
}

std::vector<MOScanSection> LMRData::store(const SectionMap& scanSection) {
  return storeItems<MOScanSection>(entityNames.scanSection, [&](auto* rows) {
    writer_.sections(scanSection, std::nullopt, rows);
  });
}

std::vector<MOApplicationsInstalled> LMRData::store(const SharedSet<Application>& appsInstalled) {
  return storeItems<MOApplicationsInstalled>(entityNames.applicationsInstalled, [&](auto* rows) {
    writer_.applications(appsInstalled, std::nullopt, rows);
  });
}

std::vector<MODuplicates>
LMRData::store(const std::vector<std::shared_ptr<ModelDuplicate>>& dupsFound) {
  return storeItems<MODuplicates>(entityNames.duplicates, [&](auto* rows) {
    writer_.duplicates(dupsFound, std::nullopt, rows);
  });
}

std::vector<MODupsDetails>
LMRData::store(const std::vector<std::shared_ptr<ModelFile>>& dupsDetails) {
  return storeItems<MODupsDetails>(entityNames.duplicatesDetails, [&](auto* rows) {
    writer_.duplicateDetails(dupsDetails, std::nullopt, rows);
  });
}

std::vector<MOLanguage> LMRData::store(const SharedSet<Language>& languages) {
  return storeItems<MOLanguage>(
      entityNames.language, [&](auto* rows) { writer_.languages(languages, std::nullopt, rows); });
}

std::vector<MOLanguageURL> LMRData::store(const std::vector<URL>& languageURLS) {
  return storeItems<MOLanguageURL>(entityNames.languageURL, [&](auto* rows) {
    writer_.languageURLs(languageURLS, std::nullopt, rows);
  });
}

void LMRData::write(std::string_view entityName,
                    const std::map<std::string, StoreValue>& entityData) {
  const store::EntityDescription& entity = store::requireEntity(entityName);
  store::saving(context_, [&] {
    std::string columns;
    std::string parameters;
    // Every key and value is checked, and the SQL is built, before the operation opens. A bad key
    // or a value of the wrong type therefore throws invalid_argument before anything is written.
    for (const auto& [key, value] : entityData) {
      const store::Attribute* attribute = entity.attribute(key);
      if (attribute == nullptr) {
        throw std::invalid_argument(std::string(entity.name) + " has no attribute \"" + key + "\"");
      }
      if (!accepts(attribute->type, value)) {
        throw std::invalid_argument("the value of \"" + key + "\" is not of its type");
      }
      // std::map visits its keys in sorted order, and the binding loop below walks the same map,
      // so the placeholders line up with the columns. For example, {"name", "created"} gives
      // "(created, name) VALUES (?, ?)".
      columns += (columns.empty() ? "" : ", ") + std::string(attribute->name);
      parameters += parameters.empty() ? "?" : ", ?";
    }
    // An empty map inserts a row made entirely of column defaults.
    const std::string sql =
        "INSERT INTO " + std::string(entity.name) +
        (columns.empty() ? " DEFAULT VALUES" : " (" + columns + ") VALUES (" + parameters + ")");
    StoreContext::Operation operation(context_);
    // The SQL text depends on which keys are present, so each distinct set of keys gets its own
    // statement text.
    SQLite::Statement& insertion = context_.statements().prepared(sql);
    const store::StatementScope scope(insertion);
    int index = 1;
    for (const auto& [key, value] : entityData) {
      store::bindValue(insertion, index++, value);
    }
    insertion.exec();
    operation.save();
  });
}

std::vector<StoredRow> LMRData::fetch(std::string_view entityName,
                                      const store::FetchRequest& request) {
  const store::EntityDescription* entity = store::entityDescription(entityName);
  // A name the program made up is a fault of the program, not of the store.
  if (entity == nullptr) {
    store::fatal("Can't read entity " + std::string(entityName) + ": there is no such entity");
  }
  return store::reading(entityName, [&] { return reader_.fetch(*entity, request); });
}

std::vector<StoredRow> LMRData::read(std::string_view entityName) {
  return fetch(entityName, {});
}

std::vector<StoredRow> LMRData::read(std::string_view entityName, std::string_view sortBy,
                                     bool sortDirection, int fetchLimit,
                                     const std::optional<Predicate>& predicate) {
  store::FetchRequest request;
  request.sortBy = sortBy;
  request.ascending = sortDirection;
  request.fetchLimit = fetchLimit;
  // Points into the caller's optional. That stays valid because fetch has finished before read
  // returns.
  request.predicate = predicate ? &*predicate : nullptr;
  return fetch(entityName, request);
}

void LMRData::deleteAll(std::string_view entityName) {
  const store::EntityDescription* entity = store::entityDescription(entityName);
  if (entity == nullptr) {
    store::fatal("Can't read entity " + std::string(entityName) + ": there is no such entity");
  }
  store::saving(context_, [&] {
    StoreContext::Operation operation(context_);
    context_.database().exec("DELETE FROM " + std::string(entity->name));
    // Leaves the deletion in the open transaction; the next save of any operation commits it.
    operation.keepPending();
  });
  // Reached only when the delete did not throw. The context then drops the cleaning-history rows
  // it tracks, because their table has just been emptied.
  if (entity->name == entityNames.cleanHistory) {
    context_.forgetCleanHistoryRows();
  }
}

void LMRData::pruneScanRuns(const MOScanGroup& newest) {
  // Keeps the newest keptScanRuns scan runs of the name and user, ordering by created and then id,
  // so that runs with equal times favour the later id. With 3 kept and runs A, B, C, D from oldest
  // to newest, A goes.
  SQLite::Statement& runs = context_.statements().prepared(
      "DELETE FROM MOScanGroup WHERE isPurge = 0 AND name IS ?1 AND userName IS ?2 AND id NOT IN "
      "(SELECT id FROM MOScanGroup WHERE isPurge = 0 AND name IS ?1 AND userName IS ?2 "
      "ORDER BY created DESC, id DESC LIMIT ?3)");
  {
    const store::StatementScope scope(runs);
    store::bindText(runs, 1, newest.name);
    store::bindText(runs, 2, newest.userName);
    runs.bind(3, keptScanRuns);
    // exec gives the number of rows deleted. When it is 0, no background row can have been
    // emptied, so the cleanup is skipped.
    if (runs.exec() == 0) {
      return;
    }
  }
  removeEmptiedBackgroundRows();
}

void LMRData::removeEmptiedBackgroundRows() {
  // Deletes the background-scan rows that no MOScanGroup refers to any longer through
  // backgroundScan.
  SQLite::Statement& emptied = context_.statements().prepared(
      "DELETE FROM MOBackgroundScanResults WHERE NOT EXISTS "
      "(SELECT 1 FROM MOScanGroup WHERE MOScanGroup.backgroundScan = MOBackgroundScanResults.id)");
  const store::StatementScope scope(emptied);
  emptied.exec();
}

std::int64_t LMRData::bytesInUse() {
  SQLite::Database& database = context_.database();
  // Pages in use are all pages minus free ones. For example, 1000 pages with 100 free and a page
  // size of 4096 give 3,686,400 bytes.
  const std::int64_t pages = database.execAndGet("PRAGMA page_count").getInt64() -
                             database.execAndGet("PRAGMA freelist_count").getInt64();
  return pages * database.execAndGet("PRAGMA page_size").getInt64();
}

void LMRData::keepUntrustedRunsWithin(const MOScanGroup& newest, std::int64_t bytes) {
  // Checked before the run is recorded. The limit applies to all untrusted runs together, so one
  // run above it can never fit.
  if (bytes > keptUntrustedBytes) {
    throw std::runtime_error(
        "the " + newest.name.value_or("") + " run of " + newest.userName.value_or("") + " takes " +
        std::to_string(bytes) +
        " bytes; the runs of users neither trusted nor at the console take at most " +
        std::to_string(keptUntrustedBytes) + " bytes together");
  }
  {
    SQLite::Statement& record = context_.statements().prepared(
        "INSERT INTO UntrustedRuns (scanGroup, bytes) VALUES (?, ?)");
    const store::StatementScope scope(record);
    record.bind(1, static_cast<int64_t>(newest.objectID));
    // Negative growth is recorded as 0 so that it cannot offset other runs.
    record.bind(2, static_cast<int64_t>(std::max<std::int64_t>(bytes, 0)));
    record.exec();
  }
  struct OldRun {
    ObjectID id;
    std::int64_t bytes;
    std::optional<std::string> name;
    std::optional<std::string> userName;
    bool isPurge;
    std::int64_t size;
  };
  // The runs are collected while the SELECT steps, and deleted only after it has finished.
  std::vector<OldRun> beyond;
  {
    // Newest first: the runs past the allowance are the oldest.
    SQLite::Statement& runs = context_.statements().prepared(
        "SELECT g.id, u.bytes, g.name, g.userName, g.isPurge, g.size FROM UntrustedRuns u "
        "JOIN MOScanGroup g ON g.id = u.scanGroup ORDER BY g.id = ?1 DESC, g.created DESC, "
        "g.id DESC");
    const store::StatementScope scope(runs);
    runs.bind(1, static_cast<int64_t>(newest.objectID));
    std::int64_t total = 0;
    // "g.id = ?1 DESC" puts the new run first whatever its date, and the other runs follow from
    // newest to oldest.
    while (runs.executeStep()) {
      const std::int64_t taken = store::integerColumn(runs, 1);
      // Saturates rather than wrapping, so a huge recorded value cannot make the total small
      // again.
      total = store::saturatingBytes(total, taken);
      // Sizes are never negative, so once the total passes the limit, this run and every older one
      // are beyond it. The new run fits alone and is never dropped. With a 16 MiB limit and runs
      // of 6, 5, 4 and 3 MiB, the totals are 6, 11, 15 and 18, so only the 3 MiB run goes.
      if (total > keptUntrustedBytes) {
        beyond.push_back({store::integerColumn(runs, 0), taken, store::textColumn(runs, 2),
                          store::textColumn(runs, 3), store::integerColumn(runs, 4) != 0,
                          store::integerColumn(runs, 5)});
      }
    }
  }
  if (beyond.empty()) {
    return;
  }
  SQLite::Statement& removal =
      context_.statements().prepared("DELETE FROM MOScanGroup WHERE id = ?");
  for (const OldRun& run : beyond) {
    {
      const store::StatementScope scope(removal);
      removal.bind(1, static_cast<int64_t>(run.id));
      removal.exec();
    }
    // A dropped purge run's size moves to its group's pruned sum so that the totals still count
    // it. A dropped scan run adds nothing.
    if (run.isPurge) {
      addPrunedBytes(run.name, run.size);
    }
    QLog("Stored %@ run of %@ dropped (%@ bytes): the runs of users neither trusted nor at the "
         "console take at most %@ bytes together",
         run.name.value_or(""), run.userName.value_or(""), run.bytes, keptUntrustedBytes);
  }
  // Called once, after all the deletions.
  removeEmptiedBackgroundRows();
}

void LMRData::prunePurgeRuns(const MOScanGroup& newest) {
  // The background results take every purge run made after the newest scan out of that scan:
  // such a run goes only when the other runs after the scan name everything it named.
  std::optional<Date> newestScan;
  {
    // max() always yields one row, which is NULL when the group and user have no scan run.
    SQLite::Statement& scan = context_.statements().prepared(
        "SELECT max(created) FROM MOScanGroup WHERE isPurge = 0 AND name IS ?1 AND userName IS ?2");
    const store::StatementScope scope(scan);
    store::bindText(scan, 1, newest.name);
    store::bindText(scan, 2, newest.userName);
    if (scan.executeStep()) {
      newestScan = store::dateColumn(scan, 0);
    }
  }
  // In SQLite, LIMIT -1 means no limit, so OFFSET ?3 skips the newest keptPurgeRuns and gives
  // every older run.
  SQLite::Statement& beyond = context_.statements().prepared(
      "SELECT id, size, created FROM MOScanGroup WHERE isPurge = 1 AND name IS ?1 AND "
      "userName IS ?2 ORDER BY created DESC, id DESC LIMIT -1 OFFSET ?3");
  struct BeyondRun {
    ObjectID id;
    std::int64_t size;
    bool afterScan;
  };
  std::vector<BeyondRun> runs;
  {
    const store::StatementScope scope(beyond);
    store::bindText(beyond, 1, newest.name);
    store::bindText(beyond, 2, newest.userName);
    beyond.bind(3, keptPurgeRuns);
    while (beyond.executeStep()) {
      const std::optional<Date> created = store::dateColumn(beyond, 2);
      // A run is after the scan only when it is strictly later than the scan. A run with no date,
      // or a group with no scan, gives false, so that run is pruned without any further check.
      runs.push_back({store::integerColumn(beyond, 0), store::integerColumn(beyond, 1),
                      newestScan && created && *created > *newestScan});
    }
  }
  if (runs.empty()) {
    return;
  }
  SQLite::Statement& removal =
      context_.statements().prepared("DELETE FROM MOScanGroup WHERE id = ?");
  std::int64_t bytes = 0;
  bool prunedAny = false;
  // Oldest first, each going before the next is judged: of two runs naming the same items, the
  // newer stays.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    // *newestScan is dereferenced only when afterScan is true, and that implies it holds a date.
    // The rows were read newest first, so the reverse iteration judges the oldest first. A run
    // deleted here drops out of otherRuns before the next run is judged. Take X older than Y, both
    // after the scan and both naming only item a: X is named by Y and goes, then Y is no longer
    // named by anyone and stays. Kept runs count as other runs too.
    if (run->afterScan && !namedByOtherPurges(run->id, newest, *newestScan)) {
      continue;
    }
    const store::StatementScope scope(removal);
    removal.bind(1, static_cast<int64_t>(run->id));
    removal.exec();
    bytes = store::saturatingBytes(bytes, run->size);
    prunedAny = true;
  }
  // Touches PrunedPurges only when something was actually removed.
  if (prunedAny) {
    addPrunedBytes(newest.name, bytes);
  }
}

// Bytes of a run without a group name are dropped here and counted nowhere.
void LMRData::addPrunedBytes(const std::optional<std::string>& groupName, std::int64_t bytes) {
  if (!groupName) {
    return;
  }
  // Reads the current sum and adds the new bytes with saturation. For example, a stored 5,000 plus
  // 3,000 writes 8,000; with no stored row, just the 3,000 is written.
  SQLite::Statement& sum =
      context_.statements().prepared("SELECT size FROM PrunedPurges WHERE name = ?");
  {
    const store::StatementScope scope(sum);
    store::bindText(sum, 1, groupName);
    if (sum.executeStep()) {
      bytes = store::saturatingBytes(bytes, store::integerColumn(sum, 0));
    }
  }
  // The upsert inserts the first sum for a name and overwrites it after that. ON CONFLICT (name)
  // relies on a uniqueness constraint on PrunedPurges.name.
  SQLite::Statement& keep =
      context_.statements().prepared("INSERT INTO PrunedPurges (name, size) VALUES (?1, ?2) "
                                     "ON CONFLICT (name) DO UPDATE SET size = ?2");
  const store::StatementScope scope(keep);
  store::bindText(keep, 1, groupName);
  keep.bind(2, static_cast<int64_t>(bytes));
  keep.exec();
}

bool LMRData::namedByOtherPurges(ObjectID run, const MOScanGroup& group, Date after) {
  // The SQL text is built once per process; it depends only on purgedItemTables.
  static const std::string sql = itemsNamedByNoOtherPurgeSql();
  SQLite::Statement& unnamed = context_.statements().prepared(sql);
  const store::StatementScope scope(unnamed);
  unnamed.bind(1, static_cast<int64_t>(run));
  store::bindText(unnamed, 2, group.name);
  store::bindText(unnamed, 3, group.userName);
  store::bindDate(unnamed, 4, after);
  // A row means some item of the run is named by no other run, so no row means every item is
  // named.
  return !unnamed.executeStep();
}

void LMRData::update() {
  // Commits every pending change of the context, including those left pending by deleteAll and
  // getCleanHistory.
  store::saving(context_, [&] { context_.save(); });
}

} // namespace lmr
