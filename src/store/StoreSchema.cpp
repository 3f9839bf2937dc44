/*
 * Holds the schema as a list of SQL steps, one per version, and brings a database up to the newest
 * of them. migrate() reads the file's user_version and application_id. It refuses a file that
 * belongs to another program or is newer, and does nothing for a file already at currentVersion.
 * Otherwise it runs applySteps() inside one IMMEDIATE transaction, which runs every step after the
 * found version and then records currentVersion. A new, empty file starts at 0, so it gets every
 * step, and creating a store is the same path as migrating one.
 */
#include "store/StoreSchema.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <array>
#include <string_view>

namespace lmr::store {

namespace {

// Each step is frozen once released: a new version adds a step, it never edits an old one.
constexpr std::string_view version1 = R"sql(
CREATE TABLE MOBackgroundScanResults (
  id INTEGER PRIMARY KEY,
  created REAL
) STRICT;
CREATE TABLE MOScanGroup (
  id INTEGER PRIMARY KEY,
  created REAL,
  isPurge INTEGER NOT NULL DEFAULT 0,
  name TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  userName TEXT,
  backgroundScan INTEGER REFERENCES MOBackgroundScanResults(id) ON DELETE SET NULL
) STRICT;
CREATE INDEX MOScanGroup_backgroundScan ON MOScanGroup(backgroundScan);
CREATE INDEX MOScanGroup_runs ON MOScanGroup(isPurge, name, created);
CREATE TABLE MOScanSubGroup (
  id INTEGER PRIMARY KEY,
  name TEXT,
  path TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  userName TEXT,
  scanGroup INTEGER REFERENCES MOScanGroup(id) ON DELETE CASCADE
) STRICT;
CREATE INDEX MOScanSubGroup_scanGroup ON MOScanSubGroup(scanGroup);
CREATE TABLE MOScanSection (
  id INTEGER PRIMARY KEY,
  name TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  scanSubGroup INTEGER REFERENCES MOScanSubGroup(id) ON DELETE CASCADE
) STRICT;
CREATE INDEX MOScanSection_scanSubGroup ON MOScanSection(scanSubGroup);
CREATE TABLE MOApplicationsInstalled (
  id INTEGER PRIMARY KEY,
  iconPath TEXT,
  lastOpen REAL,
  name TEXT,
  path TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  timesLaunched INTEGER NOT NULL DEFAULT 0,
  subGroupId INTEGER REFERENCES MOScanSubGroup(id) ON DELETE CASCADE
) STRICT;
CREATE INDEX MOApplicationsInstalled_subGroupId ON MOApplicationsInstalled(subGroupId);
CREATE TABLE MODuplicates (
  id INTEGER PRIMARY KEY,
  name TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  subGroupId INTEGER REFERENCES MOScanSubGroup(id) ON DELETE CASCADE
) STRICT;
CREATE INDEX MODuplicates_subGroupId ON MODuplicates(subGroupId);
CREATE TABLE MODupsDetails (
  id INTEGER PRIMARY KEY,
  lastopen REAL,
  path TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  parentInfo INTEGER REFERENCES MODuplicates(id) ON DELETE CASCADE
) STRICT;
CREATE INDEX MODupsDetails_parentInfo ON MODupsDetails(parentInfo);
CREATE TABLE MOFile (
  id INTEGER PRIMARY KEY,
  fileName TEXT,
  fileSize INTEGER NOT NULL DEFAULT 0,
  fileType TEXT,
  lastOpen REAL,
  path TEXT,
  subGroupId INTEGER REFERENCES MOScanSubGroup(id) ON DELETE CASCADE
) STRICT;
CREATE INDEX MOFile_subGroupId ON MOFile(subGroupId);
CREATE TABLE MOLanguage (
  id INTEGER PRIMARY KEY,
  fullName TEXT,
  name TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  subgroup INTEGER REFERENCES MOScanSubGroup(id) ON DELETE CASCADE
) STRICT;
CREATE INDEX MOLanguage_subgroup ON MOLanguage(subgroup);
CREATE TABLE MOLanguageURL (
  id INTEGER PRIMARY KEY,
  path TEXT,
  lang INTEGER REFERENCES MOLanguage(id) ON DELETE CASCADE
) STRICT;
CREATE INDEX MOLanguageURL_lang ON MOLanguageURL(lang);
CREATE TABLE CleanHistory (
  id INTEGER PRIMARY KEY,
  lastCompleteCleanDate REAL
) STRICT;
CREATE TABLE MOPreferences (
  id INTEGER PRIMARY KEY,
  bigFilesLastOpenMoreThan REAL NOT NULL DEFAULT 0,
  bigFilesMinSize INTEGER NOT NULL DEFAULT 0,
  bigFilesSearchKinds TEXT,
  excludeFromDuplicatesSearch TEXT,
  includeInAssistantAndBackgroundScan TEXT,
  lastUpdateCheckTimestamp REAL NOT NULL DEFAULT 0,
  minTrashSizeToClean INTEGER NOT NULL DEFAULT 0,
  shouldDownloadUpdatesInBackground INTEGER NOT NULL DEFAULT 0,
  shouldKeepAppIconInMenuBar INTEGER NOT NULL DEFAULT 0,
  shouldMoveDeletedToTrash INTEGER NOT NULL DEFAULT 0,
  shouldStartAppInStartup INTEGER NOT NULL DEFAULT 0,
  startLMRNotificationCenterOnStart INTEGER NOT NULL DEFAULT 0,
  updatesCheckFrequency TEXT
) STRICT;
CREATE TABLE MOReportedEvents (
  id INTEGER PRIMARY KEY,
  action TEXT,
  category TEXT,
  created REAL,
  name TEXT,
  value TEXT
) STRICT;
PRAGMA application_id = 1280135780;
)sql";

// The purge road and the background results look for the newest run of one user.
constexpr std::string_view version2 = R"sql(
CREATE INDEX MOScanGroup_userRuns ON MOScanGroup(isPurge, name, userName, created);
CREATE INDEX MOScanGroup_created ON MOScanGroup(isPurge, created);
)sql";

// Purge runs are pruned like scan runs; what the pruned runs of a group had cleaned is kept as
// one sum per group name, so that the totals and the cleaning history still count them.
constexpr std::string_view version3 = R"sql(
CREATE TABLE PrunedPurges (
  name TEXT PRIMARY KEY NOT NULL,
  size INTEGER NOT NULL DEFAULT 0
) STRICT;
)sql";

// The runs made for users who are neither trusted nor at the console, with the bytes of pages
// each took when it was stored: all of them together are kept within one allowance.
constexpr std::string_view version4 = R"sql(
CREATE TABLE UntrustedRuns (
  scanGroup INTEGER PRIMARY KEY REFERENCES MOScanGroup(id) ON DELETE CASCADE,
  bytes INTEGER NOT NULL
) STRICT;
)sql";

// Indexed by version minus one. The size is currentVersion, so listing a fifth step without
// raising currentVersion is a compile error from too many initializers.
constexpr std::array<std::string_view, StoreSchema::currentVersion> steps{version1, version2,
                                                                          version3, version4};

// Keeps the constant that migrate() checks equal to the number that version1 writes into the file.
static_assert(StoreSchema::applicationID == 1280135780);

int pragmaNumber(SQLite::Database& database, const char* pragma) {
  SQLite::Statement query(database, pragma);
  return query.executeStep() ? query.getColumn(0).getInt() : 0;
}

// The underscore is escaped so that only SQLite's own objects, whose names start with "sqlite_",
// are left out. Unescaped, "_" would match any character.
bool hasTables(SQLite::Database& database) {
  SQLite::Statement query(database,
                          "SELECT count(*) FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' "
                          "ESCAPE '\\'");
  return query.executeStep() && query.getColumn(0).getInt64() > 0;
}

} // namespace

// Worked example with fromVersion 2 and toVersion 4: version runs 3 and 4, so steps[2] and
// steps[3] are executed, and user_version becomes 4.
void StoreSchema::applySteps(SQLite::Database& database, int fromVersion, int toVersion) {
  for (int version = fromVersion + 1; version <= toVersion; ++version) {
    // A step holds several statements, and exec() runs all of them. A failing statement throws and
    // stops the loop before user_version is written.
    database.exec(std::string(steps[static_cast<std::size_t>(version - 1)]));
  }
  // Written after the steps, so a file never records a version whose tables it lacks.
  database.exec("PRAGMA user_version = " + std::to_string(toVersion));
}

int StoreSchema::migrate(SQLite::Database& database) {
  const int found = pragmaNumber(database, "PRAGMA user_version");
  const int owner = pragmaNumber(database, "PRAGMA application_id");
  const bool isNew = found == 0 && owner == 0 && !hasTables(database);
  // A file marked as ours gets past this check at any version, including 0.
  if (!isNew && owner != applicationID) {
    throw MigrationError("the file is not a store of this program");
  }
  // For example, a file at version 5 opened by a program at version 4 is refused, not touched.
  if (found > currentVersion) {
    throw MigrationError("the store has version " + std::to_string(found) +
                         ", newer than this program's version " + std::to_string(currentVersion));
  }
  // Opens no transaction at all, so an up-to-date store is opened without taking the write lock.
  if (found == currentVersion) {
    return found;
  }
  // Takes the write lock before the first step. The steps and the new user_version then commit
  // together, or are all undone together.
  database.exec("BEGIN IMMEDIATE");
  try {
    applySteps(database, found, currentVersion);
    database.exec("COMMIT");
  } catch (const std::exception& error) {
    // tryExec does not throw. If the failed step has already ended the transaction, the rollback's
    // own error is ignored and the step's reason is reported.
    database.tryExec("ROLLBACK");
    throw MigrationError(std::string("migration from version ") + std::to_string(found) +
                         " failed: " + error.what());
  }
  // Gives the version found, not the new one, so a caller can tell a created store (0) from a
  // migrated one.
  return found;
}

} // namespace lmr::store
