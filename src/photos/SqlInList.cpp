/*
 * Runs SQL statements whose tail is an IN list of bound parameters. forEachSlice cuts the list
 * into slices no longer than the connection's parameter limit; for each slice it builds "<head>
 * (?, ?, ...)", binds the slice's values and hands the statement to a runner. The runner either
 * steps the statement to its end or passes each row to a visitor. exec and query use the same
 * runners for statements without a list.
 */
#include "photos/SqlInList.h"

#include <sqlite3.h>

#include <algorithm>

namespace lmr::photos {

namespace {

std::size_t parameterLimit(SQLite::Database& db) {
  // Passing -1 reads the limit without changing it. A non-positive answer falls back to one
  // parameter per statement.
  const int limit = sqlite3_limit(db.getHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  return limit > 0 ? static_cast<std::size_t>(limit) : 1;
}

std::string withPlaceholders(std::string_view head, std::size_t count) {
  std::string sql(head);
  sql += " (";
  for (std::size_t index = 0; index < count; ++index) {
    // For example, a count of 3 gives "head (?, ?, ?)" and a count of 0 gives "head ()".
    sql += index == 0 ? "?" : ", ?";
  }
  sql += ")";
  return sql;
}

void bindValue(SQLite::Statement& statement, int index, std::int64_t value) {
  statement.bind(index, value);
}

void bindValue(SQLite::Statement& statement, int index, const std::string& value) {
  // Bound with its length, so a value holding NUL is compared whole.
  statement.bind(index, value);
}

template <class T, class Run>
void forEachSlice(SQLite::Database* db, std::string_view head, const std::vector<T>& values,
                  const Run& run) {
  if (db == nullptr) {
    return;
  }
  const std::size_t limit = parameterLimit(*db);
  std::size_t start = 0;
  // A do-while, so an empty list still runs once, with a count of 0.
  do {
    // For example, with a limit of 999 and 2500 values, the slices hold 999, 999 and 502 values.
    const std::size_t count = std::min(limit, values.size() - start);
    SQLite::Statement statement(*db, withPlaceholders(head, count));
    for (std::size_t index = 0; index < count; ++index) {
      // SQLite numbers parameters from 1.
      bindValue(statement, static_cast<int>(index + 1), values[start + index]);
    }
    run(statement);
    start += count;
  } while (start < values.size());
}

void stepAll(SQLite::Statement& statement, const RowVisitor& visit) {
  while (statement.executeStep()) {
    visit(statement);
  }
}

void runToEnd(SQLite::Statement& statement) {
  // The body is empty on purpose: each step does the statement's work until no row is left.
  while (statement.executeStep()) {
  }
}

} // namespace

void execIn(SQLite::Database* db, std::string_view head, const std::vector<std::int64_t>& values) {
  forEachSlice(db, head, values, runToEnd);
}

void execIn(SQLite::Database* db, std::string_view head, const std::vector<std::string>& values) {
  forEachSlice(db, head, values, runToEnd);
}

void queryIn(SQLite::Database* db, std::string_view head, const std::vector<std::int64_t>& values,
             const RowVisitor& visit) {
  forEachSlice(db, head, values, [&](SQLite::Statement& statement) { stepAll(statement, visit); });
}

void queryIn(SQLite::Database* db, std::string_view head, const std::vector<std::string>& values,
             const RowVisitor& visit) {
  forEachSlice(db, head, values, [&](SQLite::Statement& statement) { stepAll(statement, visit); });
}

void exec(SQLite::Database* db, const std::string& sql) {
  if (db == nullptr) {
    return;
  }
  SQLite::Statement statement(*db, sql);
  runToEnd(statement);
}

void query(SQLite::Database* db, const std::string& sql, const RowVisitor& visit) {
  if (db == nullptr) {
    return;
  }
  SQLite::Statement statement(*db, sql);
  stepAll(statement, visit);
}

} // namespace lmr::photos
