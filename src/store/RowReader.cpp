/*
 * Reads stored rows back as structs by building SQL from RowColumns lists and entity names.
 * select() serves filtered, ordered and limited reads of one entity. children() and
 * parentsWithMembers() fetch a parent's to-many rows, the latter in one LEFT JOIN for duplicates
 * and languages. scanGroups() loads whole trees: each group's sub-groups, then each sub-group's
 * sections, apps, files, duplicates and languages. fetch() dispatches by entity name to fetchAs(),
 * which loads members per row and routes cleaning-history rows through the context.
 */
#include "store/RowReader.h"

#include "store/EntityDescription.h"
#include "store/EntityNames.h"
#include "store/Predicate.h"
#include "store/RowColumns.h"
#include "store/StoreContext.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace lmr::store {

namespace {

// id follows the sort key in the same direction, so rows with equal keys come back in a fixed
// order. The key is resolved through the entity, so the column takes the entity's spelling and an
// unknown key throws.
std::string orderClause(const EntityDescription& entity, const FetchRequest& request) {
  const std::string direction = request.ascending ? " ASC" : " DESC";
  if (!request.sortBy) {
    return " ORDER BY id" + direction;
  }
  const Attribute* key = entity.attribute(*request.sortBy);
  if (key == nullptr) {
    throw std::invalid_argument(std::string(entity.name) + " has no attribute \"" +
                                std::string(*request.sortBy) + "\" to sort by");
  }
  return " ORDER BY " + std::string(key->name) + direction + ", id" + direction;
}

// "id, name" as "alias.id, alias.name".
std::string qualified(std::string_view alias, std::string_view columns) {
  std::string result;
  std::size_t start = 0;
  // Each piece loses only its leading spaces; an empty list yields an empty string.
  while (start < columns.size()) {
    std::size_t end = columns.find(',', start);
    if (end == std::string_view::npos) {
      end = columns.size();
    }
    std::string_view column = columns.substr(start, end - start);
    column.remove_prefix(std::min(column.find_first_not_of(' '), column.size()));
    if (!result.empty()) {
      result += ", ";
    }
    result += alias;
    result += '.';
    result += column;
    start = end + 1;
  }
  return result;
}

// Counts commas plus one: "id, name, size" gives 3, which is also the index of the first member
// column after a parent's three columns.
int columnCount(std::string_view columns) {
  return 1 + static_cast<int>(std::count(columns.begin(), columns.end(), ','));
}

} // namespace

template <class Row>
std::vector<Row> RowReader::select(const EntityDescription& entity, const FetchRequest& request) {
  std::string sql = "SELECT ";
  sql += RowColumns<Row>::list;
  sql += " FROM ";
  sql += entity.name;
  // A null or empty predicate adds no WHERE clause, and bind() below then binds nothing.
  if (request.predicate != nullptr && !request.predicate->comparisons().empty()) {
    sql += " WHERE " + request.predicate->sql(entity);
  }
  sql += orderClause(entity, request);
  if (request.fetchLimit > 0) {
    sql += " LIMIT ?";
  }
  SQLite::Statement& query = context_.statements().prepared(sql);
  const StatementScope scope(query);
  // Predicate values take parameters from 1 on, and the limit takes the next index, matching the
  // order in which the placeholders were appended. A fetchLimit of 0 or less reads all rows.
  const int next = request.predicate != nullptr ? request.predicate->bind(query, 1) : 1;
  if (request.fetchLimit > 0) {
    query.bind(next, request.fetchLimit);
  }
  std::vector<Row> rows;
  while (query.executeStep()) {
    rows.push_back(RowColumns<Row>::read(query));
  }
  return rows;
}

template <class Row>
std::vector<Row> RowReader::children(std::string_view entity, std::string_view parentKey,
                                     ObjectID parent) {
  std::string sql = "SELECT ";
  sql += RowColumns<Row>::list;
  sql += " FROM ";
  sql += entity;
  sql += " WHERE ";
  sql += parentKey;
  // Ordering by id returns members in the order they were stored.
  sql += " = ? ORDER BY id";
  SQLite::Statement& query = context_.statements().prepared(sql);
  const StatementScope scope(query);
  query.bind(1, static_cast<int64_t>(parent));
  std::vector<Row> rows;
  while (query.executeStep()) {
    rows.push_back(RowColumns<Row>::read(query));
  }
  return rows;
}

// One query fetches the sub-groups, then loadItems runs several more queries per sub-group.
void RowReader::loadSubGroups(MOScanGroup& group) {
  group.scanSubGroups =
      children<MOScanSubGroup>(EntityNames::scanSubGroup, "scanGroup", group.objectID);
  for (MOScanSubGroup& subGroup : group.scanSubGroups) {
    loadItems(subGroup);
  }
}

void RowReader::loadItems(MOScanSubGroup& subGroup) {
  const ObjectID id = subGroup.objectID;
  subGroup.sections = children<MOScanSection>(EntityNames::scanSection, "scanSubGroup", id);
  subGroup.appsInstalled =
      children<MOApplicationsInstalled>(EntityNames::applicationsInstalled, "subGroupId", id);
  subGroup.bigFiles = children<MOFile>(EntityNames::file, "subGroupId", id);
  loadDuplicates(subGroup);
  loadLanguages(subGroup);
}

template <class Parent, class Member>
std::vector<Parent>
RowReader::parentsWithMembers(std::string_view parentEntity, std::string_view subGroupKey,
                              std::string_view memberEntity, std::string_view memberKey,
                              std::vector<Member> Parent::*members, ObjectID subGroup) {
  // Parent columns come first, then member columns, and both are qualified because both lists
  // start with id.
  std::string sql = "SELECT " + qualified("p", RowColumns<Parent>::list) + ", " +
                    qualified("m", RowColumns<Member>::list) + " FROM ";
  sql += parentEntity;
  sql += " AS p LEFT JOIN ";
  sql += memberEntity;
  sql += " AS m ON m.";
  sql += memberKey;
  sql += " = p.id WHERE p.";
  sql += subGroupKey;
  // Ordering by p.id keeps each parent's joined rows together; m.id keeps its members in storage
  // order.
  sql += " = ? ORDER BY p.id, m.id";
  SQLite::Statement& query = context_.statements().prepared(sql);
  const StatementScope scope(query);
  query.bind(1, static_cast<int64_t>(subGroup));
  const int memberColumn = columnCount(RowColumns<Parent>::list);
  std::vector<Parent> parents;
  while (query.executeStep()) {
    // A new parent starts when the id in column 0 changes. Rows (5,8), (5,9), (6,NULL) give parent
    // 5 with members 8 and 9, then parent 6.
    if (parents.empty() || parents.back().objectID != integerColumn(query, 0)) {
      parents.push_back(RowColumns<Parent>::read(query));
    }
    // The LEFT JOIN yields a NULL member id for a parent without members, so that parent keeps an
    // empty list.
    if (!query.isColumnNull(memberColumn)) {
      (parents.back().*members).push_back(RowColumns<Member>::read(query, memberColumn));
    }
  }
  return parents;
}

void RowReader::loadDuplicates(MOScanSubGroup& subGroup) {
  subGroup.duplicates =
      parentsWithMembers(EntityNames::duplicates, "subGroupId", EntityNames::duplicatesDetails,
                         "parentInfo", &MODuplicates::dups, subGroup.objectID);
}

void RowReader::loadLanguages(MOScanSubGroup& subGroup) {
  subGroup.languages =
      parentsWithMembers(EntityNames::language, "subgroup", EntityNames::languageURL, "lang",
                         &MOLanguage::urls, subGroup.objectID);
}

// Used by fetchAs for single-entity reads, with one child query per row, whereas loadItems uses
// the join.
void RowReader::loadMembers(MODuplicates& row) {
  row.dups = children<MODupsDetails>(EntityNames::duplicatesDetails, "parentInfo", row.objectID);
}

void RowReader::loadMembers(MOLanguage& row) {
  row.urls = children<MOLanguageURL>(EntityNames::languageURL, "lang", row.objectID);
}

// Loads the run's scan groups by their backgroundScan key, then each group's full tree.
void RowReader::loadMembers(MOBackgroundScanResults& row) {
  row.scanGroup = children<MOScanGroup>(EntityNames::scanGroup, "backgroundScan", row.objectID);
  for (MOScanGroup& group : row.scanGroup) {
    loadSubGroups(group);
  }
}

template <class Row>
std::vector<StoredRow> RowReader::fetchAs(const EntityDescription& entity,
                                          const FetchRequest& request) {
  std::vector<Row> rows = select<Row>(entity, request);
  std::vector<StoredRow> result;
  result.reserve(rows.size());
  for (Row& row : rows) {
    // Cleaning-history rows go through the context's cleanHistoryRow and have no members to load.
    if constexpr (std::is_same_v<Row, MOCleanHistory>) {
      result.emplace_back(context_.cleanHistoryRow(row));
    } else {
      loadMembers(row);
      result.emplace_back(std::move(row));
    }
  }
  return result;
}

std::vector<StoredRow> RowReader::fetch(const EntityDescription& entity,
                                        const FetchRequest& request) {
  const std::string_view name = entity.name;
  const EntityNames names;
  if (name == names.scanGroup) {
    return fetchAs<MOScanGroup>(entity, request);
  }
  if (name == names.scanSubGroup) {
    return fetchAs<MOScanSubGroup>(entity, request);
  }
  if (name == names.scanSection) {
    return fetchAs<MOScanSection>(entity, request);
  }
  if (name == names.applicationsInstalled) {
    return fetchAs<MOApplicationsInstalled>(entity, request);
  }
  if (name == names.duplicates) {
    return fetchAs<MODuplicates>(entity, request);
  }
  if (name == names.duplicatesDetails) {
    return fetchAs<MODupsDetails>(entity, request);
  }
  if (name == names.file) {
    return fetchAs<MOFile>(entity, request);
  }
  if (name == names.language) {
    return fetchAs<MOLanguage>(entity, request);
  }
  if (name == names.languageURL) {
    return fetchAs<MOLanguageURL>(entity, request);
  }
  if (name == names.backgroundScanResults) {
    return fetchAs<MOBackgroundScanResults>(entity, request);
  }
  if (name == names.cleanHistory) {
    return fetchAs<MOCleanHistory>(entity, request);
  }
  if (name == names.preferences) {
    return fetchAs<MOPreferences>(entity, request);
  }
  // Any name not matched above is read as reported events.
  return fetchAs<MOReportedEvents>(entity, request);
}

// The filtered groups, each with its whole tree of sub-groups and items loaded.
std::vector<MOScanGroup> RowReader::scanGroups(const FetchRequest& request) {
  std::vector<MOScanGroup> groups =
      select<MOScanGroup>(*entityDescription(EntityNames::scanGroup), request);
  for (MOScanGroup& group : groups) {
    loadSubGroups(group);
  }
  return groups;
}

// With no sort key, the rows are ordered by id in the request's default direction and limited to
// 1; gives nullptr when the table is empty.
std::shared_ptr<MOCleanHistory> RowReader::firstCleanHistory() {
  FetchRequest request;
  request.fetchLimit = 1;
  const auto rows = select<MOCleanHistory>(*entityDescription(EntityNames::cleanHistory), request);
  return rows.empty() ? nullptr : context_.cleanHistoryRow(rows.front());
}

std::optional<std::pair<ObjectID, MOPreferences>> RowReader::lastPreferences() {
  std::string sql = "SELECT ";
  sql += RowColumns<MOPreferences>::list;
  // The row with the highest id is taken as the current preferences.
  sql += " FROM MOPreferences ORDER BY id DESC LIMIT 1";
  SQLite::Statement& query = context_.statements().prepared(sql);
  const StatementScope scope(query);
  if (!query.executeStep()) {
    return std::nullopt;
  }
  // Column 0 is the id, which read() steps past.
  return std::make_pair(integerColumn(query, 0), RowColumns<MOPreferences>::read(query));
}

} // namespace lmr::store
