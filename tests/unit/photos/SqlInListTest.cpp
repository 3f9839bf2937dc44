/*
 * Checks queryIn, execIn and query, which run a statement ending in "IN" against a list of values.
 * Each test starts from a fresh in-memory table of five rows, and ids() reads back which ids a
 * query matches. The tests cover lists longer than SQLite's bound-parameter limit, empty lists,
 * text that must be bound rather than pasted in, and calls made without a connection.
 */
#include "photos/SqlInList.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lmr::photos {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class SqlInListTest : public testing::Test {
protected:
  SqlInListTest() {
    db_.exec("CREATE TABLE t (id INTEGER, name TEXT);"
             "INSERT INTO t VALUES (1, 'a'), (2, 'b''s'), (3, 'c'), (4, 'd'), (5, 'e');");
  }

  // The callback runs once per matching row, in the order rows come back, across every slice.
  std::vector<std::int64_t> ids(const std::vector<std::int64_t>& values) {
    std::vector<std::int64_t> found;
    queryIn(&db_, "SELECT id FROM t WHERE id IN", values,
            [&](SQLite::Statement& row) { found.push_back(row.getColumn(0).getInt64()); });
    return found;
  }

  // An in-memory database, so each test gets its own new copy of the table.
  SQLite::Database db_{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
};

TEST_F(SqlInListTest, AListLongerThanTheParameterLimitRunsInSlices) {
  // With at most two parameters per statement, five values need at least three runs, so the
  // results are compared in any order.
  sqlite3_limit(db_.getHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, 2);
  EXPECT_THAT(ids({5, 1, 3, 4, 2}), testing::UnorderedElementsAre(1, 2, 3, 4, 5));
  execIn(&db_, "DELETE FROM t WHERE id IN", std::vector<std::int64_t>{1, 2, 3, 4});
  EXPECT_THAT(ids({1, 2, 3, 4, 5}), ElementsAre(5));
}

TEST_F(SqlInListTest, AnEmptyListMatchesNothingButTheStatementStillRuns) {
  EXPECT_THAT(ids({}), IsEmpty());
  execIn(&db_, "DELETE FROM t WHERE id IN", std::vector<std::int64_t>{});
  EXPECT_EQ(db_.execAndGet("SELECT count(*) FROM t").getInt(), 5);
  // The empty list still prepares a statement, which shows because the missing table throws
  // instead of being skipped.
  EXPECT_THROW(execIn(&db_, "DELETE FROM missing WHERE id IN", std::vector<std::int64_t>{}),
               SQLite::Exception);
}

TEST_F(SqlInListTest, TextValuesAreBoundNeverSpliced) {
  // Only "b's" matches, against the row inserted as 'b''s'; the quote-laden text matches nothing
  // and drops nothing, and the three-byte value with a NUL does not match "c".
  execIn(&db_, "DELETE FROM t WHERE name IN",
         std::vector<std::string>{"b's", "x'); DROP TABLE t; --", std::string("c\0z", 3)});
  EXPECT_THAT(ids({1, 2, 3, 4, 5}), ElementsAre(1, 3, 4, 5));
}

TEST_F(SqlInListTest, WithoutAConnectionNothingRuns) {
  int rows = 0;
  // A null connection runs nothing and throws nothing, even against a table that does not exist.
  queryIn(nullptr, "SELECT id FROM missing WHERE id IN", std::vector<std::int64_t>{1},
          [&](SQLite::Statement&) { ++rows; });
  execIn(nullptr, "DELETE FROM missing WHERE id IN", std::vector<std::string>{"a"});
  query(nullptr, "SELECT * FROM missing", [&](SQLite::Statement&) { ++rows; });
  EXPECT_EQ(rows, 0);
}

} // namespace
} // namespace lmr::photos
