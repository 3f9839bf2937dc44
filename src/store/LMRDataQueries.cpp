/*
 * Carries out the data layer's writes and targeted reads for reported events, scan and purge runs,
 * the cleaning history and preferences. Writes run inside store::saving with a
 * StoreContext::Operation and bind values to statements prepared through the context. Most writes
 * end with save(), but a new cleaning-history row ends with keepPending(). Reads go through
 * store::reading, either to the RowReader for whole rows or to hand-written SQL for sums and
 * summaries. Generic filters are built as Predicate values joined with &&, so "the last scan run
 * of a group" is one fetch with a limit of 1.
 */
#include "store/LMRData.h"

#include "foundation/QLog.h"
#include "store/SqlValues.h"
#include "store/StoreFailures.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <limits>

namespace lmr {

namespace {

using store::StoreContext;

// A client may report anything; the texts are kept to a size that cannot bloat the store: a uid
// reporting as often as it may, with every text this long, adds a few MiB an hour, and the kept
// events hold at most a few tens of MiB. The clients' own events are a few words each.
constexpr std::size_t eventFieldLimit = 1024;

// At most `eventFieldLimit` bytes, never ending inside a UTF-8 sequence.
std::string eventField(std::string_view text, std::string_view field) {
  // Text within the limit is kept whole, so only longer text reaches the cut below and
  // text[eventFieldLimit] is always a valid index there.
  if (text.size() <= eventFieldLimit) {
    return std::string(text);
  }
  std::size_t end = eventFieldLimit;
  // Steps back over continuation bytes (10xxxxxx) so the cut lands just before a lead byte. If a
  // 4-byte character starts at byte 1022, bytes 1024 and 1023 are skipped and 1022 bytes are kept,
  // dropping that whole character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  QLog("Reported event %@ of %@ bytes cut to %@ bytes", field, text.size(), end);
  return std::string(text.substr(0, end));
}

// Overwrites every column of preferences row `id` from `row`. Placeholders 1 to 13 follow the SET
// order and 14 is the WHERE id, so a new column needs its own index and the id's index moves up.
void writePreferences(StoreContext& context, ObjectID id, const MOPreferences& row) {
  SQLite::Statement& update = context.statements().prepared(
      "UPDATE MOPreferences SET bigFilesLastOpenMoreThan = ?, bigFilesMinSize = ?, "
      "bigFilesSearchKinds = ?, excludeFromDuplicatesSearch = ?, "
      "includeInAssistantAndBackgroundScan = ?, lastUpdateCheckTimestamp = ?, "
      "minTrashSizeToClean = ?, shouldDownloadUpdatesInBackground = ?, "
      "shouldKeepAppIconInMenuBar = ?, shouldMoveDeletedToTrash = ?, shouldStartAppInStartup = ?, "
      "startLMRNotificationCenterOnStart = ?, updatesCheckFrequency = ? WHERE id = ?");
  const store::StatementScope scope(update);
  update.bind(1, row.bigFilesLastOpenMoreThan);
  update.bind(2, static_cast<int64_t>(row.bigFilesMinSize));
  store::bindText(update, 3, row.bigFilesSearchKinds);
  store::bindText(update, 4, row.excludeFromDuplicatesSearch);
  store::bindText(update, 5, row.includeInAssistantAndBackgroundScan);
  update.bind(6, row.lastUpdateCheckTimestamp);
  update.bind(7, static_cast<int64_t>(row.minTrashSizeToClean));
  // Flags are stored as 0 or 1.
  update.bind(8, static_cast<int32_t>(row.shouldDownloadUpdatesInBackground));
  update.bind(9, static_cast<int32_t>(row.shouldKeepAppIconInMenuBar));
  update.bind(10, static_cast<int32_t>(row.shouldMoveDeletedToTrash));
  update.bind(11, static_cast<int32_t>(row.shouldStartAppInStartup));
  update.bind(12, static_cast<int32_t>(row.startLMRNotificationCenterOnStart));
  store::bindText(update, 13, row.updatesCheckFrequency);
  update.bind(14, static_cast<int64_t>(id));
  update.exec();
}

// Adds a row holding the table's defaults and gives its rowid, read from the same connection right
// after the insert. `entityName` is spliced into the SQL, so callers pass the store's own entity
// names.
ObjectID insertEmptyRow(StoreContext& context, std::string_view entityName) {
  context.database().exec("INSERT INTO " + std::string(entityName) + " DEFAULT VALUES");
  return context.database().getLastInsertRowid();
}

} // namespace

void LMRData::addEvent(Date created, std::string_view action, std::string_view category,
                       std::string_view name, std::string_view value) {
  store::requireEntity(entityNames.reportedEvents);
  // Each field is cut to eventFieldLimit bytes before the save begins, so the insertion only ever
  // binds bounded text.
  const std::string actionText = eventField(action, "action");
  const std::string categoryText = eventField(category, "category");
  const std::string nameText = eventField(name, "name");
  const std::string valueText = eventField(value, "value");
  store::saving(context_, [&] {
    StoreContext::Operation operation(context_);
    SQLite::Statement& insertion = context_.statements().prepared(
        "INSERT INTO MOReportedEvents (action, category, created, name, value) "
        "VALUES (?, ?, ?, ?, ?)");
    const store::StatementScope scope(insertion);
    store::bindText(insertion, 1, actionText);
    store::bindText(insertion, 2, categoryText);
    store::bindDate(insertion, 3, created);
    store::bindText(insertion, 4, nameText);
    store::bindText(insertion, 5, valueText);
    insertion.exec();
    // Keeps the newest keptEvents rows. Were keptEvents 500, the subquery would pick the 501st
    // newest id, and that row and all older ones would go. With 500 or fewer rows the subquery
    // yields NULL, `id <= NULL` matches nothing, and no row is deleted.
    SQLite::Statement& oldest = context_.statements().prepared(
        "DELETE FROM MOReportedEvents WHERE id <= "
        "(SELECT id FROM MOReportedEvents ORDER BY id DESC LIMIT 1 OFFSET ?)");
    const store::StatementScope pruning(oldest);
    oldest.bind(1, keptEvents);
    oldest.exec();
    // The insertion and the pruning both run before this operation's single save() call.
    operation.save();
  });
}

Predicate LMRData::scanRuns() {
  return Predicate::equal("isPurge", false);
}

Predicate LMRData::purgeRuns() {
  return Predicate::equal("isPurge", true);
}

Predicate LMRData::ofGroup(std::string_view name) {
  return Predicate::equal("name", std::string(name));
}

Predicate LMRData::ofUser(std::string_view userName) {
  return Predicate::equal("userName", std::string(userName));
}

Predicate LMRData::createdAfter(Date date) {
  return Predicate::greaterThan("created", date);
}

// Fetches one MOScanGroup matching `predicate`, ordered by created in the `desc` direction with id
// breaking ties. The result has its sub-groups and their items loaded by scanGroups. Gives
// nullopt, with a log line, when nothing matches.
std::optional<MOScanGroup> LMRData::lastScanGroup(const Predicate& predicate) {
  store::FetchRequest request;
  request.sortBy = "created";
  request.ascending = desc;
  request.fetchLimit = 1;
  request.predicate = &predicate;
  std::vector<MOScanGroup> rows =
      store::reading(entityNames.scanGroup, [&] { return reader_.scanGroups(request); });
  if (rows.empty()) {
    QLog("Couldn't load last MOScanGroup");
    return std::nullopt;
  }
  return std::move(rows.front());
}

std::optional<MOScanGroup> LMRData::loadLastScanGroup(std::string_view name) {
  QLog("loading %@", name);
  // An empty name matches the scan runs of any group; purge runs are excluded in both branches.
  return lastScanGroup(name.empty() ? scanRuns() : ofGroup(name) && scanRuns());
}

std::optional<MOScanGroup> LMRData::loadLastScanGroup(std::string_view name,
                                                      std::string_view userName) {
  QLog("loading %@ of user %@", name, userName);
  return lastScanGroup(ofGroup(name) && scanRuns() && ofUser(userName));
}

std::vector<PurgeRunSummary> LMRData::purgeHistory() {
  return store::reading(entityNames.scanGroup, [&] {
    SQLite::Statement& query = context_.statements().prepared(
        "SELECT name, size, created FROM MOScanGroup WHERE isPurge = 1 ORDER BY created, id");
    const store::StatementScope scope(query);
    std::vector<PurgeRunSummary> runs;
    while (query.executeStep()) {
      runs.push_back({store::textColumn(query, 0), store::integerColumn(query, 1),
                      store::dateColumn(query, 2)});
    }
    return runs;
  });
}

// Sums per group name from PrunedPurges. A name that occurs in more than one row keeps the first
// row's size, since emplace does not overwrite an existing key.
std::map<std::string, std::int64_t> LMRData::prunedPurgeBytes() {
  return store::reading(entityNames.scanGroup, [&] {
    SQLite::Statement& query =
        context_.statements().prepared("SELECT name, size FROM PrunedPurges");
    const store::StatementScope scope(query);
    std::map<std::string, std::int64_t> sums;
    while (query.executeStep()) {
      sums.emplace(query.getColumn(0).getString(), store::integerColumn(query, 1));
    }
    return sums;
  });
}

std::uint64_t LMRData::calcTotalCleaned(std::string_view name) {
  const std::string groupName(name);
  return store::reading(entityNames.scanGroup, [&] {
    // ?1 appears twice but is bound once, so the same group name filters both the live purge runs
    // and the PrunedPurges rows. UNION ALL keeps equal sizes from both sides rather than merging
    // them.
    SQLite::Statement& query = context_.statements().prepared(
        "SELECT size FROM MOScanGroup WHERE isPurge = 1 AND name = ?1 "
        "UNION ALL SELECT size FROM PrunedPurges WHERE name = ?1");
    const store::StatementScope scope(query);
    store::bindText(query, 1, groupName);
    std::uint64_t total = 0;
    while (query.executeStep()) {
      // Sizes are never stored negative; a sum that would pass the largest count stays there.
      const auto bytes =
          static_cast<std::uint64_t>(std::max<std::int64_t>(store::integerColumn(query, 0), 0));
      // Saturating add: with total = max - 10 and bytes = 20, 20 > 10, so total becomes max
      // instead of wrapping.
      total = bytes > std::numeric_limits<std::uint64_t>::max() - total
                  ? std::numeric_limits<std::uint64_t>::max()
                  : total + bytes;
    }
    return total;
  });
}

// Gives the first cleaning-history row, or creates an empty one (no lastCompleteCleanDate) when
// the table has none. The created row is left pending with keepPending() rather than saved here.
std::shared_ptr<MOCleanHistory> LMRData::getCleanHistory() {
  if (auto row =
          store::reading(entityNames.cleanHistory, [&] { return reader_.firstCleanHistory(); })) {
    return row;
  }
  store::requireEntity(entityNames.cleanHistory);
  return store::saving(context_, [&] {
    StoreContext::Operation operation(context_);
    const ObjectID id = insertEmptyRow(context_, entityNames.cleanHistory);
    operation.keepPending();
    return context_.cleanHistoryRow(MOCleanHistory{id, std::nullopt});
  });
}

std::optional<LMRPreferences> LMRData::getPreferences() {
  const auto stored =
      store::reading(entityNames.preferences, [&] { return reader_.lastPreferences(); });
  if (!stored) {
    return std::nullopt;
  }
  // A stored minimum below defaultBigFilesMinSize reads as that default; the stored row itself is
  // not changed.
  LMRPreferences preferences = stored->second.LMRModel();
  // Older clients could save a minimum below the smallest size the big-file search offers.
  preferences.bigFilesMinSize =
      std::max(preferences.bigFilesMinSize, LMRPreferences::defaultBigFilesMinSize);
  return preferences;
}

// nullopt deletes all preferences rows. A value updates the newest row, or a newly inserted empty
// one when there is none, and writes every column back.
void LMRData::store(const std::optional<LMRPreferences>& preferences) {
  if (!preferences) {
    deleteAll(entityNames.preferences);
    return;
  }
  auto stored = store::reading(entityNames.preferences, [&] { return reader_.lastPreferences(); });
  if (!stored) {
    store::requireEntity(entityNames.preferences);
  }
  store::saving(context_, [&] {
    StoreContext::Operation operation(context_);
    const ObjectID id = stored ? stored->first : insertEmptyRow(context_, entityNames.preferences);
    // The stored row is the starting point, so updateWithLMRModel is applied over the values
    // already stored.
    MOPreferences row = stored ? stored->second : MOPreferences{};
    row.updateWithLMRModel(*preferences);
    writePreferences(context_, id, row);
    operation.save();
  });
}

} // namespace lmr
