#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace SQLite {
class Database;
}

namespace lmr::store {

// Why a database cannot be used as the store: it belongs to another program, was written by a
// newer version, or a migration step failed.
class MigrationError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The store's tables, one per entity, and their history. `PRAGMA user_version` holds the
// version of the file and `PRAGMA application_id` marks it as ours. Version 1 holds every entity
// with its relationships as indexed foreign keys; version 2 adds the index of the per-user
// last-run queries; version 3 the table "PrunedPurges", the bytes of the pruned purge runs per
// group name; version 4 the table "UntrustedRuns", the runs made for untrusted users with the
// bytes each takes. A new file is made by running every step from 0, so creating and migrating
// are the same code.
class StoreSchema {
public:
  static constexpr int currentVersion = 4;
  // "LMRd" in ASCII.
  static constexpr std::int32_t applicationID = 0x4C4D5264;

  // Brings the open database to the current version, step by step in one transaction; gives the
  // version it found (0 for a new file). Throws MigrationError when the file is another
  // program's or newer than this one, or when a step fails (nothing is changed then).
  static int migrate(SQLite::Database& database);

  // Runs the steps after `fromVersion` up to `toVersion` and records `toVersion`, without a
  // transaction of its own. Also used by tests to build a file of an earlier version.
  static void applySteps(SQLite::Database& database, int fromVersion, int toVersion);
};

} // namespace lmr::store
