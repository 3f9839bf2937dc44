/*
 * Maps each stored row type to the column list its SELECTs use and to a read() that turns one
 * result row back into the struct. RowReader splices `list` into its queries and calls read() once
 * per step; in a join it passes `first` as the offset where this type's columns begin. read()
 * takes columns by position, so `list`, the indices in read() and, where braces are used, the
 * struct's member order must agree. A column added to one must go into the others at the same
 * place. Every list starts with id, which RowReader relies on to group joined rows.
 */
#pragma once

#include "store/SqlValues.h"
#include "store/StoredRow.h"

#include <SQLiteCpp/Statement.h>

#include <string_view>

// How each row type is read from a query: the columns to select, in the order read() takes
// them (the row's identity first), from column `first` of the result on.
namespace lmr::store {

// Only the specialisations below exist, so a row type without one fails to compile where RowReader
// uses it.
template <class Row> struct RowColumns;

template <> struct RowColumns<MOScanGroup> {
  static constexpr std::string_view list = "id, created, isPurge, name, size, userName";
  // Fields are assigned by name here, so only the column positions matter, not the struct's member
  // order.
  static MOScanGroup read(const SQLite::Statement& query, int first = 0) {
    MOScanGroup row;
    row.objectID = integerColumn(query, first);
    row.created = dateColumn(query, first + 1);
    row.isPurge = booleanColumn(query, first + 2);
    row.name = textColumn(query, first + 3);
    row.size = integerColumn(query, first + 4);
    row.userName = textColumn(query, first + 5);
    return row;
  }
};

template <> struct RowColumns<MOScanSubGroup> {
  static constexpr std::string_view list = "id, name, path, size, userName";
  static MOScanSubGroup read(const SQLite::Statement& query, int first = 0) {
    MOScanSubGroup row;
    row.objectID = integerColumn(query, first);
    row.name = textColumn(query, first + 1);
    row.path = textColumn(query, first + 2);
    row.size = integerColumn(query, first + 3);
    row.userName = textColumn(query, first + 4);
    return row;
  }
};

template <> struct RowColumns<MOScanSection> {
  static constexpr std::string_view list = "id, name, size";
  static MOScanSection read(const SQLite::Statement& query, int first = 0) {
    // The brace order follows MOScanSection's members: objectID, name, size.
    return {integerColumn(query, first), textColumn(query, first + 1),
            integerColumn(query, first + 2)};
  }
};

template <> struct RowColumns<MOApplicationsInstalled> {
  static constexpr std::string_view list =
      "id, iconPath, lastOpen, name, path, size, timesLaunched";
  static MOApplicationsInstalled read(const SQLite::Statement& query, int first = 0) {
    // Seven values in member order: lastOpen is a date column and the last two are integers.
    return {integerColumn(query, first),    textColumn(query, first + 1),
            dateColumn(query, first + 2),   textColumn(query, first + 3),
            textColumn(query, first + 4),   integerColumn(query, first + 5),
            integerColumn(query, first + 6)};
  }
};

template <> struct RowColumns<MODuplicates> {
  static constexpr std::string_view list = "id, name, size";
  static MODuplicates read(const SQLite::Statement& query, int first = 0) {
    // The trailing {} leaves dups empty; RowReader fills it from MODupsDetails, either by a join
    // or by a separate query.
    return {integerColumn(query, first),
            textColumn(query, first + 1),
            integerColumn(query, first + 2),
            {}};
  }
};

template <> struct RowColumns<MODupsDetails> {
  static constexpr std::string_view list = "id, lastopen, path, size";
  static MODupsDetails read(const SQLite::Statement& query, int first = 0) {
    return {integerColumn(query, first), dateColumn(query, first + 1), textColumn(query, first + 2),
            integerColumn(query, first + 3)};
  }
};

template <> struct RowColumns<MOFile> {
  static constexpr std::string_view list = "id, fileName, fileSize, fileType, lastOpen, path";
  static MOFile read(const SQLite::Statement& query, int first = 0) {
    return {integerColumn(query, first),     textColumn(query, first + 1),
            integerColumn(query, first + 2), textColumn(query, first + 3),
            dateColumn(query, first + 4),    textColumn(query, first + 5)};
  }
};

template <> struct RowColumns<MOLanguage> {
  static constexpr std::string_view list = "id, fullName, name, size";
  static MOLanguage read(const SQLite::Statement& query, int first = 0) {
    // urls stays empty here and is filled by RowReader the same way as dups.
    return {integerColumn(query, first),
            textColumn(query, first + 1),
            textColumn(query, first + 2),
            integerColumn(query, first + 3),
            {}};
  }
};

template <> struct RowColumns<MOLanguageURL> {
  static constexpr std::string_view list = "id, path";
  static MOLanguageURL read(const SQLite::Statement& query, int first = 0) {
    return {integerColumn(query, first), textColumn(query, first + 1)};
  }
};

template <> struct RowColumns<MOBackgroundScanResults> {
  static constexpr std::string_view list = "id, created";
  static MOBackgroundScanResults read(const SQLite::Statement& query, int first = 0) {
    // The run's scan groups are left empty here; RowReader::loadMembers fetches them through the
    // backgroundScan key.
    return {integerColumn(query, first), dateColumn(query, first + 1), {}};
  }
};

template <> struct RowColumns<MOCleanHistory> {
  static constexpr std::string_view list = "id, lastCompleteCleanDate";
  static MOCleanHistory read(const SQLite::Statement& query, int first = 0) {
    return {integerColumn(query, first), dateColumn(query, first + 1)};
  }
};

template <> struct RowColumns<MOPreferences> {
  static constexpr std::string_view list =
      "id, bigFilesLastOpenMoreThan, bigFilesMinSize, bigFilesSearchKinds, "
      "excludeFromDuplicatesSearch, includeInAssistantAndBackgroundScan, "
      "lastUpdateCheckTimestamp, minTrashSizeToClean, shouldDownloadUpdatesInBackground, "
      "shouldKeepAppIconInMenuBar, shouldMoveDeletedToTrash, shouldStartAppInStartup, "
      "startLMRNotificationCenterOnStart, updatesCheckFrequency";
  // Column `first` (the id) is skipped because MOPreferences carries no identity.
  // RowReader::lastPreferences reads the id separately from column 0 and pairs it with this row.
  static MOPreferences read(const SQLite::Statement& query, int first = 0) {
    MOPreferences row;
    row.bigFilesLastOpenMoreThan = realColumn(query, first + 1);
    row.bigFilesMinSize = integerColumn(query, first + 2);
    row.bigFilesSearchKinds = textColumn(query, first + 3);
    row.excludeFromDuplicatesSearch = textColumn(query, first + 4);
    row.includeInAssistantAndBackgroundScan = textColumn(query, first + 5);
    row.lastUpdateCheckTimestamp = realColumn(query, first + 6);
    row.minTrashSizeToClean = integerColumn(query, first + 7);
    // Flags are read through booleanColumn; writePreferences stores them as 0 or 1.
    row.shouldDownloadUpdatesInBackground = booleanColumn(query, first + 8);
    row.shouldKeepAppIconInMenuBar = booleanColumn(query, first + 9);
    row.shouldMoveDeletedToTrash = booleanColumn(query, first + 10);
    row.shouldStartAppInStartup = booleanColumn(query, first + 11);
    row.startLMRNotificationCenterOnStart = booleanColumn(query, first + 12);
    row.updatesCheckFrequency = textColumn(query, first + 13);
    return row;
  }
};

template <> struct RowColumns<MOReportedEvents> {
  static constexpr std::string_view list = "id, action, category, created, name, value";
  static MOReportedEvents read(const SQLite::Statement& query, int first = 0) {
    // Fields follow MOReportedEvents' members; created is the only date column.
    return {integerColumn(query, first),  textColumn(query, first + 1),
            textColumn(query, first + 2), dateColumn(query, first + 3),
            textColumn(query, first + 4), textColumn(query, first + 5)};
  }
};

} // namespace lmr::store
