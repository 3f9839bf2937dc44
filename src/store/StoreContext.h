#pragma once

#include "store/StatementCache.h"
#include "store/StoredRow.h"

#include <SQLiteCpp/Database.h>

#include <map>
#include <memory>

namespace lmr::store {

// The store's one context: the connection with its pending changes. The first change after a
// save opens a transaction and leaves it open, so every fetch on the connection sees the rows
// inserted and misses the rows deleted since; save() commits it. Changes that are never saved
// end with the connection (or the process), as a crash would end them.
//
// The rows handed out are values, except the cleaning-history rows: those are kept here, the
// same object for every fetch of a row, and their changes are written at the next save.
class StoreContext {
public:
  explicit StoreContext(std::unique_ptr<SQLite::Database> database);
  StoreContext(const StoreContext&) = delete;
  StoreContext& operator=(const StoreContext&) = delete;

  SQLite::Database& database() { return *database_; }
  StatementCache& statements() { return statements_; }

  // Opens the transaction of the pending changes unless one is open.
  void beginChanges();
  // Writes the changed cleaning-history rows, then commits everything pending, and cuts the
  // write-ahead log back when the commit left it past its limit (store/StoreFile.h). Nothing to
  // do when nothing is pending. Throws SQLite::Exception.
  void save();

  // Ends the pending transaction, undoing every change since the last save, after a failure;
  // the cleaning-history rows handed out are forgotten, since they may name undone rows.
  void rollback();

  // The live row for `stored`: the one already handed out for its objectID, or a new one.
  std::shared_ptr<MOCleanHistory> cleanHistoryRow(const MOCleanHistory& stored);
  // Forgets every cleaning-history row (they were deleted).
  void forgetCleanHistoryRows();

  // One store operation, all or nothing: a savepoint inside the pending transaction. Unless
  // finished, its changes are rolled back when it ends (an exception on the way), leaving the
  // earlier pending changes as they were.
  class Operation {
  public:
    explicit Operation(StoreContext& context);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Keeps the changes pending, for the next save.
    void keepPending();
    // Keeps the changes and saves the context.
    void save();

  private:
    StoreContext& context_;
    bool open_ = true;
  };

private:
  struct TrackedRow {
    std::shared_ptr<MOCleanHistory> row;
    MOCleanHistory saved;
  };

  void writeChangedRows();

  std::unique_ptr<SQLite::Database> database_;
  StatementCache statements_;
  std::map<ObjectID, TrackedRow> cleanHistoryRows_;
};

} // namespace lmr::store
