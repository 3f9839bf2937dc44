/*
 * Owns the database connection and its statement cache, and runs the store's transactions. Changes
 * join one pending transaction opened on first need, each operation can be undone on its own
 * through a savepoint, and save commits everything at once. Clean-history rows handed out as
 * shared handles are tracked against their last saved value, so that save can write their changed
 * dates.
 */
#include "store/StoreContext.h"

#include "store/SqlValues.h"
#include "store/StoreFile.h"

#include <sqlite3.h>

namespace lmr::store {

namespace {

constexpr const char* savepoint = "SAVEPOINT operation";
constexpr const char* rollbackToSavepoint = "ROLLBACK TO operation";
constexpr const char* releaseSavepoint = "RELEASE operation";

} // namespace

// database_ has to be declared before statements_, so that the connection is moved in before the
// cache binds to it and outlives the cache.
StoreContext::StoreContext(std::unique_ptr<SQLite::Database> database)
    : database_(std::move(database)), statements_(*database_) {}

void StoreContext::beginChanges() {
  // A nonzero autocommit state means no transaction is open. Otherwise the new changes join the
  // one already pending.
  if (sqlite3_get_autocommit(database_->getHandle()) != 0) {
    database_->exec("BEGIN");
  }
}

void StoreContext::save() {
  const bool pending = sqlite3_get_autocommit(database_->getHandle()) == 0;
  bool changedRows = false;
  for (const auto& [id, tracked] : cleanHistoryRows_) {
    changedRows =
        changedRows || tracked.row->lastCompleteCleanDate != tracked.saved.lastCompleteCleanDate;
  }
  // Nothing is committed when no transaction is open and no tracked row's date differs from its
  // saved copy.
  if (!pending && !changedRows) {
    return;
  }
  beginChanges();
  writeChangedRows();
  database_->exec("COMMIT");
  // Once committed, each tracked row's current value becomes its saved copy, so the next save
  // finds nothing changed.
  for (auto& [id, tracked] : cleanHistoryRows_) {
    tracked.saved = *tracked.row;
  }
  cutBackLog(*database_);
}

void StoreContext::rollback() {
  if (sqlite3_get_autocommit(database_->getHandle()) == 0) {
    database_->tryExec("ROLLBACK");
  }
  // Tracking is dropped as well, so handles given out earlier are no longer written by later
  // saves.
  cleanHistoryRows_.clear();
}

void StoreContext::writeChangedRows() {
  for (const auto& [id, tracked] : cleanHistoryRows_) {
    if (tracked.row->lastCompleteCleanDate == tracked.saved.lastCompleteCleanDate) {
      continue;
    }
    SQLite::Statement& update =
        statements_.prepared("UPDATE CleanHistory SET lastCompleteCleanDate = ? WHERE id = ?");
    const StatementScope scope(update);
    bindDate(update, 1, tracked.row->lastCompleteCleanDate);
    update.bind(2, static_cast<int64_t>(id));
    update.exec();
  }
}

// The first call for an identity fixes both the handle and its saved baseline. Later calls return
// that same handle and ignore the stored value passed in.
std::shared_ptr<MOCleanHistory> StoreContext::cleanHistoryRow(const MOCleanHistory& stored) {
  auto found = cleanHistoryRows_.find(stored.objectID);
  if (found == cleanHistoryRows_.end()) {
    found =
        cleanHistoryRows_
            .emplace(stored.objectID, TrackedRow{std::make_shared<MOCleanHistory>(stored), stored})
            .first;
  }
  return found->second.row;
}

void StoreContext::forgetCleanHistoryRows() {
  cleanHistoryRows_.clear();
}

StoreContext::Operation::Operation(StoreContext& context) : context_(context) {
  context_.beginChanges();
  context_.database().exec(savepoint);
}

StoreContext::Operation::~Operation() {
  // Without keepPending, only this operation's changes are undone and the outer transaction stays
  // pending. All savepoints share one name, so the innermost open one is undone.
  if (open_) {
    // When the failure already ended the transaction there is no savepoint left to undo.
    context_.database().tryExec(rollbackToSavepoint);
    context_.database().tryExec(releaseSavepoint);
  }
}

void StoreContext::Operation::keepPending() {
  // If the release fails, open_ stays true and the destructor undoes the operation.
  context_.database().exec(releaseSavepoint);
  open_ = false;
}

void StoreContext::Operation::save() {
  // The release comes first. The whole pending transaction is then committed, including changes
  // made outside this operation.
  keepPending();
  context_.save();
}

} // namespace lmr::store
