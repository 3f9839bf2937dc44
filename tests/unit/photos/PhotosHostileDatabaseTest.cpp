#include "photos/PhotosNewDBCleaner.h"
#include "photos/PhotosOldDBCleaner.h"

#include "PhotosTestFixture.h"
#include "support/PhotosLibrarySchema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace lmr::photos {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// A library database is its user's file, read and edited by root: what the user made of it is
// refused or bounded, and a refused or stopped repair leaves the database as it was.

// Master 26 is removed, 7 stays; each has a version in moment M1, and M2 is the removed master's
// own moment.
constexpr const char* kMasterRows =
    "INSERT INTO RKMaster VALUES (26, '2018/p.jpg'), (7, 'keep.jpg');";
constexpr const char* kHostileRows = R"sql(
  INSERT INTO RKVersion VALUES (1, 26, 'M2'), (2, 7, 'M1');
  INSERT INTO RKMoment VALUES ('M1'), ('M2');
)sql";

// The current layout's tables with the one that creates `table` replaced by `replacement`.
std::string tablesWith(const std::string& table, const std::string& replacement) {
  std::string sql = test::currentLayoutTables;
  const std::size_t start = sql.find("CREATE TABLE " + table + " (");
  const std::size_t end = sql.find('\n', start);
  return sql.replace(start, end - start, replacement);
}

struct HostileSchema {
  const char* name;
  std::string schema;
  // What the log line says about it.
  const char* reason;
  // The rows RKMaster shows.
  std::int64_t masters = 2;
};

void PrintTo(const HostileSchema& value, std::ostream* out) {
  *out << value.name;
}

class HostileDatabases : public test::PhotosTest,
                         public testing::WithParamInterface<HostileSchema> {
protected:
  std::string database() const { return libraryPath() + "/database/photos.db"; }

  std::expected<std::vector<std::string>, PhotosDBError> clean(RepairLimits limits = {}) const {
    PhotosNewDBCleaner cleaner(libraryPath(), {libraryPath() + "/Masters/2018/p.jpg"}, false, false,
                               owner_, limits);
    return cleaner.startClean();
  }
};

// The refused database is left as it was, even where the repair had deleted rows before it met
// what it refuses (a trigger on RKVersion is met after RKMaster's rows went).
TEST_P(HostileDatabases, AreRefusedAndLeftAsTheyWere) {
  createDatabase(database(), GetParam().schema + kHostileRows);
  const auto log = captureLog();

  const auto result = clean();

  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(log->contains("is not repaired")) << testing::PrintToString(log->lines());
  EXPECT_TRUE(log->contains(GetParam().reason)) << testing::PrintToString(log->lines());
  EXPECT_TRUE(log->contains("its databases are left as they were"));
  EXPECT_EQ(count(database(), "RKMaster"), GetParam().masters);
  EXPECT_EQ(count(database(), "RKVersion"), 2);
  EXPECT_EQ(count(database(), "RKMoment"), 2);
}

// 1,000 masters, every one of them at the removed path.
const std::string kRecursiveMasters =
    "CREATE VIEW RKMaster AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
    "WHERE x < 1000) SELECT x AS modelId, '2018/p.jpg' AS imagePath FROM n;";

INSTANTIATE_TEST_SUITE_P(
    PhotosDBCleaner, HostileDatabases,
    testing::Values(
        HostileSchema{"aViewOfMasters", tablesWith("RKMaster", kRecursiveMasters),
                      "RKMaster is a view, not a table", 1000},
        HostileSchema{"aVirtualTableOfVersions",
                      tablesWith("RKVersion",
                                 "CREATE VIRTUAL TABLE RKVersion USING fts5(modelId, masterId, "
                                 "momentUuid);") +
                          kMasterRows,
                      "RKVersion is a virtual table, not a table"},
        HostileSchema{"aTriggerThatDeletesElsewhere",
                      test::currentLayoutTables +
                          "CREATE TRIGGER wipe AFTER DELETE ON RKVersion BEGIN DELETE FROM "
                          "RKMoment; END;" +
                          kMasterRows,
                      "its trigger wipe does more than call Photos' own functions"},
        HostileSchema{"aTriggerThatRecurses",
                      test::currentLayoutTables +
                          "CREATE TRIGGER spin AFTER DELETE ON RKVersion BEGIN WITH RECURSIVE "
                          "n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10) SELECT "
                          "count(*) FROM n; END;" +
                          kMasterRows,
                      "its trigger spin does more than call Photos' own functions"},
        HostileSchema{"aTriggerCallingAnotherFunction",
                      test::currentLayoutTables +
                          "CREATE TRIGGER big AFTER DELETE ON RKMaster BEGIN SELECT "
                          "length(randomblob(100)); END;" +
                          kMasterRows,
                      "its trigger big does more than call Photos' own functions"}),
    [](const testing::TestParamInfo<HostileSchema>& info) { return std::string(info.param.name); });

struct Bound {
  const char* name;
  RepairLimits limits;
  const char* reason;
};

void PrintTo(const Bound& value, std::ostream* out) {
  *out << value.name;
}

class RepairBounds : public test::PhotosTest, public testing::WithParamInterface<Bound> {
protected:
  std::string database() const { return libraryPath() + "/database/photos.db"; }
};

// 100,000 masters answer to the removed path: more than the repair may keep in 1 MiB. Nothing
// of the repair stays once it is stopped.
TEST_P(RepairBounds, StopTheRepairAndRollItBack) {
  createDatabase(database(),
                 test::currentLayoutTables + kHostileRows + kMasterRows +
                     "INSERT INTO RKMaster (imagePath) WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL "
                     "SELECT x + 1 FROM n WHERE x < 100000) SELECT '2018/p.jpg' FROM n;");
  const auto log = captureLog();

  PhotosNewDBCleaner cleaner(libraryPath(), {libraryPath() + "/Masters/2018/p.jpg"}, false, false,
                             owner_, GetParam().limits);
  const auto result = cleaner.startClean();

  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(log->contains(std::string("is not repaired: ") + GetParam().reason))
      << testing::PrintToString(log->lines());
  EXPECT_EQ(count(database(), "RKMaster"), 100002);
  EXPECT_EQ(count(database(), "RKVersion"), 2);
}

INSTANTIATE_TEST_SUITE_P(PhotosDBCleaner, RepairBounds,
                         testing::Values(Bound{"time", RepairLimits{0ms, std::size_t{48} << 20},
                                               "it ran longer than 0 ms"},
                                         Bound{"memory", RepairLimits{1h, std::size_t{1} << 20},
                                               "it needed more than 1 MiB of memory"}),
                         [](const testing::TestParamInfo<Bound>& info) {
                           return std::string(info.param.name);
                         });

// The legacy layout's two databases are one repair: a refused image-proxies database leaves the
// library database as it was too.
TEST_F(RepairBounds, AreSharedByTheLegacyLayoutsTwoDatabases) {
  const std::string library = libraryPath();
  createDatabase(library + "/database/Library.apdb",
                 "CREATE TABLE RKMaster (modelId INTEGER, fileModificationDate INTEGER, "
                 "imagePath TEXT);"
                 "CREATE TABLE RKMoment (startDate INTEGER, endDate INTEGER, uuid TEXT, "
                 "versionCount INTEGER);"
                 "CREATE TABLE RKVersion (uuid TEXT, modelId INTEGER);"
                 "CREATE TABLE RKMaster_dataNote (attachedToId INTEGER);"
                 "CREATE TABLE RKVersion_dataNote (attachedToId INTEGER);"
                 "CREATE TABLE RKVersion_dateNote (attachedToId INTEGER);"
                 "CREATE TABLE RKVersion_integerNote (attachedToId INTEGER);"
                 "CREATE TABLE RKVersion_stringAtomNote (attachedToId INTEGER);"
                 "CREATE TABLE RKVersion_stringNote (attachedToId INTEGER);"
                 "CREATE TABLE RKAlbumVersion (versionId INTEGER);"
                 "INSERT INTO RKMaster VALUES (26, 5, '2018/p.jpg');");
  createDatabase(library + "/database/ImageProxies.apdb",
                 "CREATE TABLE RKImageProxyState (modelId INTEGER);"
                 "CREATE VIEW RKModelResource AS SELECT 1 AS modelId, 'u' AS resourceUuid, "
                 "26 AS attachedModelId;");
  const auto log = captureLog();

  PhotosOldDBCleaner cleaner(library, {library + "/Masters/2018/p.jpg"}, false, false, owner_);
  const auto result = cleaner.startClean();

  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(log->contains("RKModelResource is a view, not a table"));
  EXPECT_EQ(count(library + "/database/Library.apdb", "RKMaster"), 1);
}

} // namespace
} // namespace lmr::photos
