/*
 * Tests PhotosOldDBCleaner against a legacy library built in a temporary root from two SQLite
 * databases, Library.apdb and ImageProxies.apdb, each made from a fixed schema plus rows. Each
 * test builds the library, runs one cleaner through the fixture's clean() for a list of removed
 * file paths, then checks the rows left, the paths handed back and the Photos calls recorded by
 * the fixture. The handed-back list holds model-resource files first, then thumbnail paths. Across
 * these tests, start=true records a forceQuit and finish=true a reopen after success.
 */
#include "photos/PhotosOldDBCleaner.h"

#include "PhotosTestFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace lmr::photos {
namespace {

using test::PhotosTest;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// Legacy library schema; each trigger SQL comes from PhotosTest::trigger, and its last argument is
// passed through as given.
std::string librarySchema() {
  std::string sql = R"sql(
    CREATE TABLE RKMaster (modelId INTEGER PRIMARY KEY, fileModificationDate INTEGER,
                           imagePath TEXT);
    CREATE TABLE RKMoment (uuid TEXT, startDate INTEGER, endDate INTEGER, versionCount INTEGER);
    CREATE TABLE RKVersion (modelId INTEGER, uuid TEXT);
    CREATE TABLE RKMaster_dataNote (attachedToId INTEGER);
    CREATE TABLE RKVersion_dataNote (attachedToId INTEGER);
    CREATE TABLE RKVersion_dateNote (attachedToId INTEGER);
    CREATE TABLE RKVersion_integerNote (attachedToId INTEGER);
    CREATE TABLE RKVersion_stringAtomNote (attachedToId INTEGER);
    CREATE TABLE RKVersion_stringNote (attachedToId INTEGER);
    CREATE TABLE RKAlbumVersion (versionId INTEGER);
  )sql";
  sql += PhotosTest::trigger("RKMaster", "RKMaster_notifyRidIndexDelete", 17);
  sql += PhotosTest::trigger("RKVersion", "RKVersion_notifyRidIndexDelete", 20);
  sql += PhotosTest::trigger("RKVersion_stringNote", "RKVersion_stringNote_notifySKIndexDelete", 2);
  sql += PhotosTest::trigger("RKAlbumVersion", "RKAlbumVersion_notifyRidIndexDelete", 4);
  sql += PhotosTest::trigger("RKMoment", "RKMoment_notifyRidIndexDelete", 2);
  sql += PhotosTest::trigger("RKVersion_dataNote", "RKMomentCollection_notifyRidIndexDelete", 2);
  return sql;
}

// Image-proxy schema, built the same way as the library's.
std::string proxiesSchema() {
  std::string sql = R"sql(
    CREATE TABLE RKImageProxyState (modelId INTEGER);
    CREATE TABLE RKModelResource (modelId INTEGER, resourceUuid TEXT, attachedModelId INTEGER);
    CREATE TABLE RKModelResource_integerNote (attachedToId INTEGER);
    CREATE TABLE RKModelResource_stringNote (attachedToId INTEGER);
  )sql";
  sql += PhotosTest::trigger("RKImageProxyState", "RKImageProxyState_notifyRidIndexDelete", 11);
  sql += PhotosTest::trigger("RKModelResource", "RKModelResource_notifyRidIndexDelete", 5);
  return sql;
}

// Masters 10 (date 1000) and 11 (date 2000) are removed, 12 (date 3000) stays.
constexpr const char* kLibraryRows = R"sql(
  INSERT INTO RKMaster VALUES (10, 1000, 'Trip/Summer Day.JPG'), (11, 2000, 'b.jpg'),
                              (12, 3000, 'keep.jpg');
  INSERT INTO RKVersion VALUES (10, 'V10'), (11, 'V11'), (12, 'V12');
  INSERT INTO RKMaster_dataNote VALUES (10), (12);
  INSERT INTO RKVersion_dataNote VALUES (11), (12);
  INSERT INTO RKVersion_dateNote VALUES (10), (12);
  INSERT INTO RKVersion_integerNote VALUES (10), (12);
  INSERT INTO RKVersion_stringAtomNote VALUES (11), (12);
  INSERT INTO RKVersion_stringNote VALUES (10), (12);
  INSERT INTO RKAlbumVersion VALUES (10), (12);
  INSERT INTO RKMoment VALUES ('startsAtDate', 1000, 1500, 1), ('endsAtDate', 500, 1000, 0),
                              ('twoVersions', 900, 1100, 2), ('second', 1500, 2500, 1),
                              ('bothDates', 1000, 2000, 1), ('negative', 1900, 2100, -3),
                              ('keptMaster', 2500, 3500, 1), ('before', 0, 999, 1);
)sql";

// Resources 100 and 101 (and 106, with the same uuid as 100) belong to removed masters; 102 has
// an empty uuid, 103 none, 105 one that is not a file name; 104 belongs to the kept master.
constexpr const char* kProxyRows = R"sql(
  INSERT INTO RKImageProxyState VALUES (10), (12);
  INSERT INTO RKModelResource VALUES (100, 'R1', 10), (101, 'R2', 11), (102, '', 11),
                                     (103, NULL, 10), (104, 'R9', 12), (105, '../escape', 10),
                                     (106, 'R1', 11);
  INSERT INTO RKModelResource_integerNote VALUES (100), (104);
  INSERT INTO RKModelResource_stringNote VALUES (101), (104);
)sql";

// Fixture whose helpers all build paths from the fixture's libraryPath(), so the library lives
// inside the test's temporary root.
class PhotosOldDBCleanerTest : public PhotosTest {
protected:
  std::string libraryDB() const { return libraryPath() + "/database/Library.apdb"; }
  std::string proxiesDB() const { return libraryPath() + "/database/ImageProxies.apdb"; }

  // Tests pass "" as proxyRows to get the proxy tables empty, or their own rows to replace the
  // defaults.
  void createLibrary(const std::string& libraryRows = kLibraryRows,
                     const std::string& proxyRows = kProxyRows) const {
    createDatabase(libraryDB(), librarySchema() + libraryRows);
    createDatabase(proxiesDB(), proxiesSchema() + proxyRows);
  }

  // The first path is percent-encoded yet still matches imagePath 'Trip/Summer Day.JPG' (master
  // 10). The Previews path names no master, and Masters/b.jpg names master 11, so masters 10 and
  // 11 are the ones removed.
  std::vector<std::string> removedFiles() const {
    return {libraryPath() + "/Masters/Trip/Summer%20Day.JPG", libraryPath() + "/Previews/b.jpg",
            libraryPath() + "/Masters/b.jpg"};
  }

  // Builds a fresh cleaner for each call and runs startClean once; owner_ comes from the fixture
  // and is checked in the recorded Photos calls.
  std::expected<std::vector<std::string>, PhotosDBError>
  clean(std::vector<std::string> removed, bool start = false, bool finish = false) const {
    PhotosOldDBCleaner cleaner(libraryPath(), std::move(removed), start, finish, owner_);
    return cleaner.startClean();
  }

  std::string resource(const std::string& relative) const {
    return libraryPath() + "/resources/modelresources/" + relative;
  }
  // root_ paths are relative to the temporary root, hence kLibrary rather than libraryPath().
  void makeResourceFile(const std::string& relative) const {
    root_.writeFile(std::string(kLibrary) + "/resources/modelresources/" + relative, "x");
  }
};

TEST_F(PhotosOldDBCleanerTest, DeletesTheRemovedMastersRowsInBothDatabases) {
  createLibrary();
  // Only finish is set, so the one Photos call expected is a reopen.
  const auto result = clean(removedFiles(), false, true);
  ASSERT_TRUE(result.has_value()) << result.error().description();

  EXPECT_THAT(column(libraryDB(), "SELECT modelId FROM RKMaster"), ElementsAre("12"));
  // RKVersion rows are found by their own modelId column, compared with the master ids.
  EXPECT_THAT(column(libraryDB(), "SELECT modelId FROM RKVersion"), ElementsAre("12"));
  // Each of these tables held rows for a removed id and for 12; only 12 may remain, whether the id
  // is a master's or a version's.
  for (const char* table :
       {"RKMaster_dataNote", "RKVersion_dataNote", "RKVersion_dateNote", "RKVersion_integerNote",
        "RKVersion_stringAtomNote", "RKVersion_stringNote", "RKAlbumVersion"}) {
    EXPECT_THAT(column(libraryDB(), std::string("SELECT * FROM ") + table), ElementsAre("12"))
        << table;
  }
  EXPECT_THAT(column(proxiesDB(), "SELECT modelId FROM RKImageProxyState"), ElementsAre("12"));
  // Resources 100, 101, 102, 103, 105 and 106 hang on removed masters 10 and 11 through
  // attachedModelId; only 104 is on kept master 12.
  EXPECT_THAT(column(proxiesDB(), "SELECT modelId FROM RKModelResource"), ElementsAre("104"));
  // The notes of model resources hang on the resources' own ids.
  EXPECT_THAT(column(proxiesDB(), "SELECT * FROM RKModelResource_integerNote"), ElementsAre("104"));
  EXPECT_THAT(column(proxiesDB(), "SELECT * FROM RKModelResource_stringNote"), ElementsAre("104"));
  EXPECT_THAT(photos_->calls(), ElementsAre("reopen " + std::to_string(owner_)));
}

// A moment goes when a removed date lies within its start and end, both inclusive, and its count
// is 1 or less. With dates 1000 and 2000: endsAtDate (500–1000) and negative (1900–2100, count -3)
// go; twoVersions (900–1100, count 2) stays; before (0–999) holds neither date.
TEST_F(PhotosOldDBCleanerTest, DeletesTheMomentsOfARemovedMastersDateThatHoldAtMostOneVersion) {
  createLibrary();
  ASSERT_TRUE(clean(removedFiles()).has_value());
  // Both ends of a moment count, a count of 1, 0 or less goes, 2 stays and is not lowered.
  EXPECT_THAT(column(libraryDB(), "SELECT uuid || ':' || versionCount FROM RKMoment"),
              ElementsAre("twoVersions:2", "keptMaster:1", "before:1"));
}

TEST_F(PhotosOldDBCleanerTest, HandsBackModelResourceFilesThenThumbnails) {
  createLibrary();
  makeResourceFile("a/R1");
  // A folder named R1 counts as a match just as a file does.
  root_.makeDirectories(std::string(kLibrary) + "/resources/modelresources/b/R1");
  makeResourceFile("R2");
  makeResourceFile("c/xR1");          // ends in a uuid, but not at a component boundary
  makeResourceFile("c/R1.plist");     // neither
  makeResourceFile(".hidden/R1");     // hidden folders are not searched
  makeResourceFile("pkg.app/R2");     // nor are packages
  makeResourceFile("R9");             // a kept master's resource
  makeResourceFile("escape");         // "../escape" names nothing
  makeResourceFile("d/anything.dat"); // the empty uuid names nothing
  // The working directory is pinned to the root, so the thumbnail paths carry no working-directory
  // part; see ThumbnailFolderFollowsTheWorkingDirectory.
  const test::ScopedWorkingDirectory fromRoot("/");

  const auto result = clean(removedFiles());
  ASSERT_TRUE(result.has_value()) << result.error().description();
  // Seven paths are expected: R1 is found at a/R1 and b/R1 for both resources 100 and 106, giving
  // four; R2 adds one; the two thumbnails make seven.
  ASSERT_EQ(result->size(), 7u);
  // Two resources share the uuid R1: each of its files is handed back once per resource.
  EXPECT_THAT(std::vector<std::string>(result->begin(), result->begin() + 5),
              UnorderedElementsAre(resource("a/R1"), resource("a/R1"), resource("b/R1"),
                                   resource("b/R1"), resource("R2")));
  // A thumbnail path is Thumbnails, then the folder of the master's imagePath, then the version
  // uuid: 'Trip/Summer Day.JPG' with V10 gives Trip/V10.
  EXPECT_EQ((*result)[5], libraryPath() + "/Thumbnails/Trip/V10");
  // 'b.jpg' has no folder, so V11 sits directly under Thumbnails.
  EXPECT_EQ((*result)[6], libraryPath() + "/Thumbnails/V11");
}

// The database name and the file name differ in bytes, so a match shows that names are compared
// under Unicode canonical equivalence.
TEST_F(PhotosOldDBCleanerTest, MatchesResourceNamesUnderCanonicalEquivalence) {
  // "é" precomposed in the database, decomposed on disk.
  createLibrary(kLibraryRows, "INSERT INTO RKModelResource VALUES (100, 'caf\xC3\xA9', 10);");
  makeResourceFile("cafe\xCC\x81");
  const auto result = clean(removedFiles());
  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_THAT(*result, testing::Contains(resource("cafe\xCC\x81")));
}

// The working directory path is placed between Thumbnails and the image folder, so changing the
// directory changes every thumbnail path.
TEST_F(PhotosOldDBCleanerTest, ThumbnailFolderFollowsTheWorkingDirectory) {
  createLibrary();
  root_.makeDirectories("cwd");
  const test::ScopedWorkingDirectory fromFolder(path("cwd"));
  const auto result = clean(removedFiles());
  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_THAT(*result, ElementsAre(libraryPath() + "/Thumbnails" + path("cwd") + "/Trip/V10",
                                   libraryPath() + "/Thumbnails" + path("cwd") + "/V11"));
}

// name labels the case, rows replaces the library rows, and thumbnails lists the expected suffixes
// after libraryPath() in order.
struct PairingCase {
  const char* name;
  const char* rows;
  std::vector<std::string> thumbnails;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const PairingCase& value, std::ostream* out) {
  *out << value.name;
}

class ThumbnailPairing : public PhotosOldDBCleanerTest,
                         public testing::WithParamInterface<PairingCase> {};

// Version rows and image paths are paired by position, whatever masters they belong to.
TEST_P(ThumbnailPairing, PairsVersionRowsWithImagePathsByPosition) {
  // Proxy rows are empty, so the result holds thumbnails only.
  createLibrary(GetParam().rows, "");
  const test::ScopedWorkingDirectory fromRoot("/");
  const auto result =
      clean({libraryPath() + "/Masters/one/1.jpg", libraryPath() + "/Masters/two/2.jpg",
             libraryPath() + "/Masters/three/3.jpg"});
  ASSERT_TRUE(result.has_value()) << result.error().description();
  std::vector<std::string> expected;
  for (const std::string& suffix : GetParam().thumbnails) {
    expected.push_back(libraryPath() + suffix);
  }
  // Order matters here: the list must match position for position.
  EXPECT_EQ(*result, expected);
}

// threePathsTwoRows pairs one/ with A and two/ with B, leaving three/ unpaired. twoPathsThreeRows
// has no master 3, so two paths take A and B and C is dropped. unsafeUuids skips the first two
// positions and pairs three/ with C.
INSTANTIATE_TEST_SUITE_P(
    PhotosOldDBCleaner, ThumbnailPairing,
    testing::Values(
        PairingCase{"threePathsTwoRows",
                    "INSERT INTO RKMaster VALUES (1, 0, 'one/1.jpg'), (2, 0, 'two/2.jpg'), "
                    "(3, 0, 'three/3.jpg'); INSERT INTO RKVersion VALUES (3, 'A'), (1, 'B');",
                    {"/Thumbnails/one/A", "/Thumbnails/two/B"}},
        PairingCase{"twoPathsThreeRows",
                    "INSERT INTO RKMaster VALUES (1, 0, 'one/1.jpg'), (2, 0, 'two/2.jpg'); "
                    "INSERT INTO RKVersion VALUES (1, 'A'), (2, 'B'), (1, 'C');",
                    {"/Thumbnails/one/A", "/Thumbnails/two/B"}},
        // A uuid that is not one file name is skipped; its position still counts.
        PairingCase{"unsafeUuids",
                    "INSERT INTO RKMaster VALUES (1, 0, 'one/1.jpg'), (2, 0, 'two/2.jpg'), "
                    "(3, 0, 'three/3.jpg'); INSERT INTO RKVersion VALUES (1, '../../../etc'), "
                    "(2, ''), (3, 'C');",
                    {"/Thumbnails/three/C"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhotosOldDBCleanerTest, AThumbnailPathThatWouldLeaveTheLibraryIsSkipped) {
  // Master 1's imagePath climbs out of the library, but its removed path under Masters still
  // matches it, so the thumbnail check itself must refuse it.
  createLibrary("INSERT INTO RKMaster VALUES (1, 0, '../../x/1.jpg'), (2, 0, 'ok/2.jpg'); "
                "INSERT INTO RKVersion VALUES (1, 'A'), (2, 'B');",
                "");
  const test::ScopedWorkingDirectory fromRoot("/");
  const auto log = captureLog();
  const auto result =
      clean({libraryPath() + "/Masters/../../x/1.jpg", libraryPath() + "/Masters/ok/2.jpg"});
  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_THAT(*result, ElementsAre(libraryPath() + "/Thumbnails/ok/B"));
  // The skip is logged, not returned as an error; the other thumbnail is still handed back.
  EXPECT_TRUE(log->contains("would leave the library"));
}

// Found while the repair was prepared, before any master went: both databases stay as they were.
TEST_F(PhotosOldDBCleanerTest, AFailureInTheImageProxiesLeavesEveryDatabaseAsItWas) {
  createDatabase(libraryDB(), librarySchema() + kLibraryRows);
  // The proxy database lacks RKModelResource, so preparing the repair fails before anything is
  // deleted.
  createDatabase(proxiesDB(), "CREATE TABLE RKImageProxyState (modelId INTEGER);"
                              "INSERT INTO RKImageProxyState VALUES (10), (12);");
  const auto result = clean(removedFiles(), true, true);

  ASSERT_FALSE(result.has_value());
  // The error names the missing table.
  EXPECT_THAT(result.error().message, testing::HasSubstr("RKModelResource"));
  EXPECT_EQ(count(libraryDB(), "RKMaster"), 3);
  EXPECT_EQ(count(proxiesDB(), "RKImageProxyState"), 2);
  // start recorded a forceQuit; no reopen follows the failure even though finish was set.
  EXPECT_THAT(photos_->calls(), ElementsAre("forceQuit " + std::to_string(owner_)));
  // Only the first database waits for Photos to let go of the library.
  ASSERT_EQ(delay_->waits().size(), 1u);
}

// Only a Previews path is removed, so no master, moment or resource matches, yet both Photos calls
// are still made.
TEST_F(PhotosOldDBCleanerTest, WithNoMasterAmongTheRemovedFilesEveryStepStillRuns) {
  createLibrary();
  makeResourceFile("R1");
  const auto result = clean({libraryPath() + "/Previews/a.jpg"}, true, true);
  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_THAT(*result, IsEmpty());
  EXPECT_EQ(count(libraryDB(), "RKMaster"), 3);
  // All eight moments stay, because no removed date exists to fall within any of them.
  EXPECT_EQ(count(libraryDB(), "RKMoment"), 8);
  EXPECT_EQ(count(proxiesDB(), "RKModelResource"), 7);
  const std::string uid = std::to_string(owner_);
  EXPECT_THAT(photos_->calls(), ElementsAre("forceQuit " + uid, "reopen " + uid));
}

// No library is built, so opening fails. Since finish was set, the empty call list also shows that
// no reopen is sent after this failure.
TEST_F(PhotosOldDBCleanerTest, AMissingDatabaseIsAnErrorAndIsNotCreated) {
  const auto result = clean(removedFiles(), false, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(fileSystem_->exists(URL::fileURL(libraryDB())));
  EXPECT_THAT(photos_->calls(), IsEmpty());
}

TEST_F(PhotosOldDBCleanerTest, ModelResourcesBehindALinkAreNotSearched) {
  createLibrary();
  root_.writeFile("elsewhere/modelresources/R1", "x");
  // resources is a link to a folder outside the library holding R1; a match there would have added
  // a resource path before the thumbnails.
  root_.makeSymlink(path("elsewhere"), std::string(kLibrary) + "/resources");
  const test::ScopedWorkingDirectory fromRoot("/");
  const auto result = clean(removedFiles());
  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_THAT(*result, ElementsAre(libraryPath() + "/Thumbnails/Trip/V10",
                                   libraryPath() + "/Thumbnails/V11"));
}

} // namespace
} // namespace lmr::photos
