#include "store/StatementCache.h"

#include <SQLiteCpp/Database.h>

namespace lmr::store {

SQLite::Statement& StatementCache::prepared(std::string_view sql) {
  auto found = statements_.find(std::string(sql));
  if (found == statements_.end()) {
    auto statement = std::make_unique<SQLite::Statement>(database_, std::string(sql));
    found = statements_.emplace(std::string(sql), std::move(statement)).first;
    return *found->second;
  }
  SQLite::Statement& statement = *found->second;
  statement.tryReset();
  statement.clearBindings();
  return statement;
}

StatementScope::~StatementScope() {
  statement_.tryReset();
  try {
    statement_.clearBindings();
  } catch (...) {
    // Clearing a prepared statement's parameters cannot fail; nothing to undo if it did.
  }
}

} // namespace lmr::store
