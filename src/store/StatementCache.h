#pragma once

#include <SQLiteCpp/Statement.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace SQLite {
class Database;
}

namespace lmr::store {

// Prepared statements kept for the life of the connection, one per SQL text, so that a run of
// thousands of rows compiles each of its statements once. References stay valid as long as the
// cache; it must be destroyed before its database.
class StatementCache {
public:
  explicit StatementCache(SQLite::Database& database) : database_(database) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement of `sql`, prepared on first use, reset and with no parameters bound.
  SQLite::Statement& prepared(std::string_view sql);

private:
  SQLite::Database& database_;
  std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
};

// Resets a statement when the scope ends, so that a query read only in part holds no read
// snapshot and no bound text outlives the strings it points to.
class StatementScope {
public:
  explicit StatementScope(SQLite::Statement& statement) : statement_(statement) {}
  ~StatementScope();
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;

private:
  SQLite::Statement& statement_;
};

} // namespace lmr::store
