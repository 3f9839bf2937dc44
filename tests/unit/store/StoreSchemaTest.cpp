/*
 * Checks that StoreSchema::migrate, on an in-memory SQLite database, makes one table per entity
 * description holding an id column, each attribute and an indexed parent key column, and stamps
 * the file's user_version and application_id. The fixture migrates in its constructor, so every
 * TEST_F starts on the current schema. The last test builds its own database so it can stop after
 * the first step and make the next step fail.
 */
#include "store/StoreSchema.h"

#include "store/EntityDescription.h"
#include "store/EntityNames.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lmr::store {
namespace {

class StoreSchemaTest : public testing::Test {
protected:
  StoreSchemaTest() { StoreSchema::migrate(database_); }

  std::set<std::string> columnsOf(std::string_view table) {
    std::set<std::string> columns;
    SQLite::Statement query(database_, "SELECT name FROM pragma_table_info(?)");
    query.bind(1, std::string(table));
    while (query.executeStep()) {
      columns.insert(query.getColumn(0).getString());
    }
    return columns;
  }

  // Whether some index of the table starts with the column.
  bool isIndexed(std::string_view table, std::string_view column) {
    // Joins each index of the table to its columns; seqno 0 is an index's leading column, so a
    // count above zero means some index begins with the column.
    SQLite::Statement query(database_,
                            "SELECT count(*) FROM pragma_index_list(?) AS list, "
                            "pragma_index_info(list.name) AS info WHERE info.seqno = 0 AND "
                            "info.name = ?");
    query.bind(1, std::string(table));
    query.bind(2, std::string(column));
    // A query that yields no row also counts as not indexed.
    return query.executeStep() && query.getColumn(0).getInt() > 0;
  }

  // ":memory:" gives each test its own empty database, which ends with the fixture.
  SQLite::Database database_{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
};

TEST_F(StoreSchemaTest, EveryEntityIsATableOfItsAttributesAndIndexedParentKey) {
  // The count is pinned so that adding or dropping an entity description fails here until this
  // number is changed to match.
  ASSERT_EQ(allEntityDescriptions().size(), 13u);
  for (const EntityDescription& entity : allEntityDescriptions()) {
    std::set<std::string> expected{"id"};
    for (const Attribute& attribute : entity.attributes) {
      expected.insert(std::string(attribute.name));
    }
    if (entity.parentKey) {
      expected.insert(std::string(*entity.parentKey));
      EXPECT_TRUE(isIndexed(entity.name, *entity.parentKey)) << entity.name;
    }
    // Comparing sets ignores column order but fails on any extra or missing column.
    EXPECT_EQ(columnsOf(entity.name), expected) << entity.name;
  }
}

TEST_F(StoreSchemaTest, CleanHistoryIsNamedApartFromItsRowType) {
  EXPECT_NE(entityDescription("CleanHistory"), nullptr);
  EXPECT_EQ(entityDescription("MOCleanHistory"), nullptr);
  EXPECT_EQ(EntityNames::cleanHistory, "CleanHistory");
  EXPECT_NE(entityDescription(EntityNames::duplicatesDetails)->attribute("lastopen"), nullptr);
  EXPECT_EQ(entityDescription(EntityNames::language)->parentKey, "subgroup");
}

TEST_F(StoreSchemaTest, FileIsMarkedAsOursAtTheCurrentVersion) {
  EXPECT_EQ(database_.execAndGet("PRAGMA user_version").getInt(), StoreSchema::currentVersion);
  EXPECT_EQ(database_.execAndGet("PRAGMA application_id").getInt(), StoreSchema::applicationID);
  // Migrating a database already at the current version reports that same version again.
  EXPECT_EQ(StoreSchema::migrate(database_), StoreSchema::currentVersion);
}

TEST_F(StoreSchemaTest, UnmarkedNumbersDefaultToZero) {
  // DEFAULT VALUES inserts a row in which every column takes its declared default.
  database_.exec("INSERT INTO MOScanGroup DEFAULT VALUES");

  EXPECT_EQ(database_.execAndGet("SELECT isPurge + size FROM MOScanGroup").getInt(), 0);
}

TEST(StoreSchemaMigration, FailedStepChangesNothing) {
  SQLite::Database database(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  database.exec("BEGIN");
  // Applies only the step from version 0 to 1 and commits it, so migrate later resumes from
  // version 1.
  StoreSchema::applySteps(database, 0, 1);
  database.exec("COMMIT");
  // The next step's index cannot be made under a name already taken.
  database.exec("CREATE TABLE MOScanGroup_userRuns (x)");

  EXPECT_THROW(StoreSchema::migrate(database), MigrationError);

  // The version is still 1 after the throw, so the failed step did not advance it.
  EXPECT_EQ(database.execAndGet("PRAGMA user_version").getInt(), 1);
}

} // namespace
} // namespace lmr::store
