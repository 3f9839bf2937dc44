#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lmr::photos {

// Statements of the form "<head> IN (<values>)" with every value bound as a parameter. An empty
// list still runs the statement, with "IN ()", which matches no row. A list longer than the
// connection's limit of parameters runs as one statement per slice, in order. With no
// connection nothing runs and a selection yields no rows. SQLite's errors are thrown as
// SQLite::Exception.
using RowVisitor = std::function<void(SQLite::Statement& row)>;

void execIn(SQLite::Database* db, std::string_view head, const std::vector<std::int64_t>& values);
void execIn(SQLite::Database* db, std::string_view head, const std::vector<std::string>& values);
void queryIn(SQLite::Database* db, std::string_view head, const std::vector<std::int64_t>& values,
             const RowVisitor& visit);
void queryIn(SQLite::Database* db, std::string_view head, const std::vector<std::string>& values,
             const RowVisitor& visit);

// A statement without a list: run, or stepped through row by row.
void exec(SQLite::Database* db, const std::string& sql);
void query(SQLite::Database* db, const std::string& sql, const RowVisitor& visit);

} // namespace lmr::photos
