#pragma once

#include "platform/URL.h"

#include <memory>

namespace SQLite {
class Database;
}

namespace lmr::store {

// Opens the store's SQLite file, ready for use at the current schema version:
// - the folder is created with its parents when missing, root-owned when the daemon runs as
//   root, and writable by its owner only;
// - the file is created with mode 0600, and an existing one is brought to it;
// - a file that is not an SQLite database, or a corrupt one, is moved aside within the folder
//   under a name with the date ("LMR.sqlite.unreadable-20240501-134507"), which is logged, and
//   a new store is created in its place;
// - the connection runs in WAL mode with synchronous NORMAL and enforced foreign keys; the
//   write-ahead log is cut back to 4 MiB after it is written into the store (see cutBackLog()
//   for a commit larger than that), and one left by an earlier process is written back and
//   emptied at the opening.
// Every other failure throws StoreFailure (store/StoreFailures.h): "Error create application
// support directory: " for the folder, "Error migration store: " for the file (another
// program's database, a newer version, a failed migration, a file that cannot be opened).
std::unique_ptr<SQLite::Database> openStoreFile(const URL& storeURL);

// After a commit: when the write-ahead log is larger than its 4 MiB (a commit that wrote more
// grew it so, and SQLite's own cut comes only with the commit that next reuses the log, and only
// down to what that one writes), writes it back into the store and empties it. A log within its
// limit is left to be reused: a loop of small commits pays for no checkpoint of its own.
void cutBackLog(SQLite::Database& database);

// A new store that lives in memory, for tests.
std::unique_ptr<SQLite::Database> openMemoryStore();

} // namespace lmr::store
