/*
 * Tests the current layout's repair on a real SQLite file: given the files removed from the
 * library, it deletes the matching masters and the rows that refer to them, drops moments left
 * with no version, and hands back the masters' derivative folders. The schema carries delete
 * triggers that call functions Photos registers, so the repair must register each one with the
 * argument count its trigger uses; two of these counts vary between Photos versions and are found
 * by trying each known count. Further tests cover a failing trial leaving the database untouched,
 * removed files with no master, extreme ids, and derivative folders reached through a link.
 */
#include "photos/PhotosNewDBCleaner.h"

#include "PhotosTestFixture.h"
#include "support/PhotosLibrarySchema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace lmr::photos {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// The tables of "database/photos.db" the repair edits, with the library's delete triggers
// calling Photos' functions at the argument counts of one version of Photos.
std::string newLayoutSchema(int versionArguments = 22, int momentArguments = 2) {
  std::string sql = test::currentLayoutTables;
  using test::PhotosTest;
  // Each trigger fires on a delete from its table and calls the named function with the given
  // number of arguments, so deleting there fails unless the repair registered that function with
  // that count.
  sql += PhotosTest::trigger("RKMaster", "RKMaster_notifyRidIndexDelete", 18);
  sql += PhotosTest::trigger("RKImageProxyState", "RKImageProxyState_notifyRidIndexDelete", 11);
  sql += PhotosTest::trigger("RKSceneInVersion", "RKSceneInVersion_notifyRidIndexDelete", 3);
  sql += PhotosTest::trigger("RKVersion_stringNote", "RKVersion_stringNote_notifySKIndexDelete", 2);
  // The two counts that differ between Photos versions are parameters; the defaults are 22 and 2.
  sql += PhotosTest::trigger("RKVersion", "RKVersion_notifyRidIndexDelete", versionArguments);
  sql += PhotosTest::trigger("RKMoment", "RKMoment_notifyRidIndexDelete", momentArguments);
  return sql;
}

// Masters 26 and 300 and 4096 are removed, 7 stays. Every other table holds a row for a
// removed master's id and one for 7. Moment M1 has three versions, two of them removed; M2
// loses both of its versions; M3 keeps its one; M4 has none at all.
constexpr const char* kRows = R"sql(
  INSERT INTO RKMaster VALUES (26, '2018/05/01/a b.jpg'), (300, 'Masters/y.jpg'),
                              (4096, 'Trip/x.jpg'), (7, 'keep.jpg');
  INSERT INTO RKMaster_dataNote VALUES (26), (7);
  INSERT INTO RKImageProxyState VALUES (4096), (7);
  INSERT INTO RKSceneInVersion VALUES (26), (7);
  INSERT INTO RKSceneInVersion_versionId_RidIndex VALUES (4096), (7);
  INSERT INTO RKVersion VALUES (1, 26, 'M1'), (2, 4096, 'M1'), (3, 7, 'M1'), (4, 26, 'M2'),
                               (5, 300, 'M2'), (6, 26, NULL), (8, 7, 'M3'), (9, 7, NULL);
  INSERT INTO RKVersion_dataNote VALUES (26), (7);
  INSERT INTO RKVersion_dateNote VALUES (300), (7);
  INSERT INTO RKVersion_integerNote VALUES (4096), (7);
  INSERT INTO RKVersion_stringAtomNote VALUES (26), (7);
  INSERT INTO RKVersion_stringNote VALUES (26), (7);
  INSERT INTO RKMoment VALUES ('M1'), ('M2'), ('M3'), ('M4');
)sql";

class PhotosNewDBCleanerTest : public test::PhotosTest {
protected:
  std::string database() const { return libraryPath() + "/database/photos.db"; }

  void createLibrary(const std::string& schema = newLayoutSchema()) const {
    createDatabase(database(), schema + kRows);
  }

  std::vector<std::string> removedFiles() const {
    const std::string library = libraryPath();
    // The first file is URL-escaped, with %20 for the space in "a b.jpg", and still matches master
    // 26; the Previews file matches no master; "Masters/y.jpg" under Masters matches master 300's
    // imagePath.
    return {library + "/Masters/2018/05/01/a%20b.jpg", library + "/Previews/2018/a b.jpg",
            library + "/Masters/Masters/y.jpg", library + "/Masters/Trip/x.jpg"};
  }

  std::expected<std::vector<std::string>, PhotosDBError>
  clean(std::vector<std::string> removed, bool start = false, bool finish = false) const {
    PhotosNewDBCleaner cleaner(libraryPath(), std::move(removed), start, finish, owner_);
    return cleaner.startClean();
  }
};

TEST_F(PhotosNewDBCleanerTest, DeletesTheRemovedMastersRowsAndHandsBackTheirDerivativeFolders) {
  createLibrary();
  // finish on, start off.
  const auto result = clean(removedFiles(), false, true);

  ASSERT_TRUE(result.has_value()) << result.error().description();
  const std::string derivatives = libraryPath() + "/resources/proxies/derivatives/00/00/";
  // Derivative folders are named by the master id in lower-case hex under 00/00: 26 is 1a, 300 is
  // 12c and 4096 is 1000.
  EXPECT_THAT(*result,
              UnorderedElementsAre(derivatives + "1a", derivatives + "12c", derivatives + "1000"));
  EXPECT_THAT(column(database(), "SELECT modelId FROM RKMaster"), ElementsAre("7"));
  // The master ids are compared with each of these columns, the scene tables included.
  for (const char* table :
       {"RKMaster_dataNote", "RKSceneInVersion", "RKVersion_dataNote", "RKVersion_dateNote",
        "RKVersion_integerNote", "RKVersion_stringAtomNote", "RKVersion_stringNote"}) {
    // Each note and scene table keeps only its row for master 7.
    EXPECT_THAT(column(database(), std::string("SELECT * FROM ") + table), ElementsAre("7"))
        << table;
  }
  EXPECT_THAT(column(database(), "SELECT modelId FROM RKImageProxyState"), ElementsAre("7"));
  // The RidIndex table had rows for 4096 and 7; its value column is compared with the master ids
  // too.
  EXPECT_THAT(column(database(), "SELECT value FROM RKSceneInVersion_versionId_RidIndex"),
              ElementsAre("7"));
  // Versions 1, 2, 4, 5 and 6 belonged to removed masters; 3, 8 and 9 belong to master 7, 9 among
  // them with no moment.
  EXPECT_THAT(column(database(), "SELECT modelId FROM RKVersion"), ElementsAre("3", "8", "9"));
  // M1 keeps a version, M2 lost all of its versions, M3 and M4 lost none.
  EXPECT_THAT(column(database(), "SELECT uuid FROM RKMoment"), ElementsAre("M1", "M3", "M4"));
  // finish without start reopens Photos without quitting it first.
  EXPECT_THAT(photos_->calls(), ElementsAre("reopen " + std::to_string(owner_)));
}

TEST_F(PhotosNewDBCleanerTest, RegistersEveryFixedTriggerFunctionWithItsArgumentCount) {
  std::string schema = newLayoutSchema();
  // Each function must exist with exactly this count, or deleting a master fails.
  for (const auto& [function, arguments] :
       std::vector<std::pair<std::string, int>>{{"RKModelResource_notifyRidIndexDelete", 5},
                                                {"RKImportGroup_notifyRidIndexDelete", 2},
                                                {"RKFace_notifyRidIndexDelete", 10},
                                                {"RKFaceGroup_notifyRidIndexDelete", 4},
                                                {"RKPerson_notifyRidIndexDelete", 8}}) {
    // Adds triggers for five more functions, each with a fixed count; an unregistered function or
    // a different count would make deleting a master fail.
    schema += trigger("RKMaster", function, arguments);
  }
  createLibrary(schema);
  const auto result = clean(removedFiles());
  ASSERT_TRUE(result.has_value()) << result.error().description();
  // Only master 7 is left.
  EXPECT_EQ(count(database(), "RKMaster"), 1);
}

struct ArgumentCountCase {
  const char* name;
  int versionArguments;
  int momentArguments;
};

void PrintTo(const ArgumentCountCase& value, std::ostream* out) {
  *out << value.name;
}

class TriggerArgumentCounts : public PhotosNewDBCleanerTest,
                              public testing::WithParamInterface<ArgumentCountCase> {};

// Photos versions differ in the argument count of these two functions: each count is tried in
// turn, running the whole step again.
TEST_P(TriggerArgumentCounts, AreFoundByTryingEachKnownCount) {
  // Every pairing of the known counts works, a mixed one included.
  createLibrary(newLayoutSchema(GetParam().versionArguments, GetParam().momentArguments));
  const auto result = clean(removedFiles(), true, true);
  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_THAT(column(database(), "SELECT modelId FROM RKVersion"), ElementsAre("3", "8", "9"));
  EXPECT_THAT(column(database(), "SELECT uuid FROM RKMoment"), ElementsAre("M1", "M3", "M4"));
  // Three removed masters give three derivative folders.
  EXPECT_EQ(result->size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(PhotosNewDBCleaner, TriggerArgumentCounts,
                         testing::Values(ArgumentCountCase{"firstCounts", 22, 2},
                                         ArgumentCountCase{"secondCounts", 30, 3},
                                         ArgumentCountCase{"mixed", 22, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhotosNewDBCleanerTest, WhenEveryVersionCountFailsGivesTheLastAttemptsErrorAndStops) {
  // With 22 registered the 30-argument call does not compile; with 30 it runs and aborts, so
  // only the second attempt can produce this message.
  std::string schema = newLayoutSchema(22);
  // Replaces the 22-argument RKVersion trigger with one that calls the function with 30 arguments
  // and aborts when it runs.
  schema += "DROP TRIGGER RKVersion_RKVersion_notifyRidIndexDelete_22;\n"
            "CREATE TRIGGER versionAbort AFTER DELETE ON RKVersion BEGIN "
            "SELECT RAISE(ABORT, 'second attempt') WHERE RKVersion_notifyRidIndexDelete(1, 2, 3, "
            "4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, "
            "27, 28, 29, 30) = 0; END;";
  createLibrary(schema);
  const auto result = clean(removedFiles(), true, true);

  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, testing::HasSubstr("second attempt"));
  // Refused while the repair was prepared, before any master went: nothing is deleted.
  EXPECT_EQ(count(database(), "RKMaster"), 4);
  EXPECT_EQ(count(database(), "RKVersion"), 8);
  EXPECT_EQ(count(database(), "RKMoment"), 4);
  // Photos was quit because start is on, and is not reopened after the failure.
  EXPECT_THAT(photos_->calls(), ElementsAre("forceQuit " + std::to_string(owner_)));
}

TEST_F(PhotosNewDBCleanerTest, WhenEveryMomentCountFailsNothingIsDeleted) {
  // A moment trigger with 5 arguments matches neither known moment count.
  createLibrary(newLayoutSchema(22, 5));
  const auto result = clean(removedFiles(), false, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, testing::HasSubstr("RKMoment_notifyRidIndexDelete"));
  EXPECT_EQ(count(database(), "RKMaster"), 4);
  EXPECT_EQ(count(database(), "RKVersion"), 8);
  EXPECT_EQ(count(database(), "RKMoment"), 4);
  // start is off, so Photos was never quit, and after the failure finish does not reopen it.
  EXPECT_THAT(photos_->calls(), IsEmpty());
}

TEST_F(PhotosNewDBCleanerTest, WithNoMasterAmongTheRemovedFilesDeletesNothingAndReopensPhotos) {
  createLibrary();
  // A Previews file and a lower-case "masters" folder both match no master, so the match is case
  // sensitive.
  const auto result =
      clean({libraryPath() + "/Previews/x.jpg", libraryPath() + "/masters/y.jpg"}, true, true);
  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_THAT(*result, IsEmpty());
  EXPECT_EQ(count(database(), "RKMaster"), 4);
  EXPECT_EQ(count(database(), "RKVersion"), 8);
  EXPECT_EQ(count(database(), "RKMoment"), 4);
  const std::string uid = std::to_string(owner_);
  // Even with nothing to delete, Photos is quit and reopened.
  EXPECT_THAT(photos_->calls(), ElementsAre("forceQuit " + uid, "reopen " + uid));
}

TEST_F(PhotosNewDBCleanerTest, NegativeAndLargeIdsNameOneDerivativeFolderEach) {
  // A negative id and the largest 64-bit id.
  createDatabase(database(), newLayoutSchema() + R"sql(
    INSERT INTO RKMaster VALUES (-26, 'neg.jpg'), (9223372036854775807, 'max.jpg');
  )sql");
  const auto result =
      clean({libraryPath() + "/Masters/neg.jpg", libraryPath() + "/Masters/max.jpg"});
  ASSERT_TRUE(result.has_value()) << result.error().description();
  const std::string derivatives = libraryPath() + "/resources/proxies/derivatives/00/00/";
  // A negative id is written as a minus sign and the hex of its magnitude, -26 as -1a; the largest
  // id gives 7fffffffffffffff.
  EXPECT_THAT(*result, UnorderedElementsAre(derivatives + "-1a", derivatives + "7fffffffffffffff"));
}

TEST_F(PhotosNewDBCleanerTest, DerivativeFoldersReachedThroughALinkAreNotHandedBack) {
  createLibrary();
  root_.makeDirectories("elsewhere/proxies/derivatives/00/00/1a");
  // resources is made a link to an outside folder, which even holds a folder for id 26.
  root_.makeSymlink(path("elsewhere"), std::string(kLibrary) + "/resources");
  const auto log = captureLog();

  const auto result = clean(removedFiles());
  ASSERT_TRUE(result.has_value()) << result.error().description();
  // All three folders are withheld, since each path would run through the linked resources folder.
  EXPECT_THAT(*result, IsEmpty());
  EXPECT_TRUE(log->contains("is a symbolic link"));
}

} // namespace
} // namespace lmr::photos
