#include "photos/PhotosNewDBCleaner.h"
#include "photos/PhotosOldDBCleaner.h"

#include "PhotosTestFixture.h"
#include "photos/RepairProgram.h"
#include "support/FileContents.h"
#include "support/HotJournal.h"
#include "support/LogCapture.h"
#include "support/PhotosLibrarySchema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace lmr::photos {
namespace {

// SQLite acts on files beside a database it opens: it rolls a hot journal back and deletes the
// super-journal the journal names, and writes into the write-ahead log and its index. Whoever
// asks for the repair, those files are handled with the library owner's rights only: a file the
// owner could not remove or write stays as it was, and the library is still repaired when it
// can be.
constexpr uid_t kLibraryOwner = 5601;
constexpr uid_t kOtherUser = 5602;

// A database of SQLite's default page size.
constexpr std::uint32_t kPageSize = 4096;

const std::string kCurrentRows = test::currentLayoutTables + R"sql(
  INSERT INTO RKMaster VALUES (26, '2018/p.jpg'), (7, 'keep.jpg');
)sql";

const std::string kLegacyLibrary = R"sql(
  CREATE TABLE RKMaster (modelId INTEGER, fileModificationDate INTEGER, imagePath TEXT);
  CREATE TABLE RKMoment (startDate INTEGER, endDate INTEGER, uuid TEXT, versionCount INTEGER);
  CREATE TABLE RKVersion (uuid TEXT, modelId INTEGER);
  CREATE TABLE RKMaster_dataNote (attachedToId INTEGER);
  CREATE TABLE RKVersion_dataNote (attachedToId INTEGER);
  CREATE TABLE RKVersion_dateNote (attachedToId INTEGER);
  CREATE TABLE RKVersion_integerNote (attachedToId INTEGER);
  CREATE TABLE RKVersion_stringAtomNote (attachedToId INTEGER);
  CREATE TABLE RKVersion_stringNote (attachedToId INTEGER);
  CREATE TABLE RKAlbumVersion (versionId INTEGER);
  INSERT INTO RKMaster VALUES (26, 5, '2018/p.jpg'), (7, 6, 'keep.jpg');
)sql";

const std::string kLegacyProxies = R"sql(
  CREATE TABLE RKImageProxyState (modelId INTEGER);
  CREATE TABLE RKModelResource (modelId INTEGER, resourceUuid TEXT, attachedModelId INTEGER);
  CREATE TABLE RKModelResource_integerNote (attachedToId INTEGER);
  CREATE TABLE RKModelResource_stringNote (attachedToId INTEGER);
  INSERT INTO RKImageProxyState VALUES (26), (7);
)sql";

struct PlantedJournal {
  const char* name;
  // The database, relative to the library, beside which the journal lies; the legacy layout
  // when it is not "photos.db".
  const char* database;
  // Whose file the journal names: root's in a folder of root's, or another user's in theirs.
  uid_t victim;
  // Whether a trusted peer's purge asks (for whoever owns the library), or the owner's own.
  bool trusted;
};

void PrintTo(const PlantedJournal& value, std::ostream* out) {
  *out << value.name;
}

class OwnerFilesTest : public test::PhotosTest {
protected:
  OwnerFilesTest() {
    // The owner reaches their library as they reach their home.
    EXPECT_EQ(::chmod(path("").c_str(), 0755), 0);
  }

  std::string database(const std::string& name) const {
    return libraryPath() + "/database/" + name;
  }

  // Makes the library, and everything in it so far, the owner's.
  void handToOwner() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(libraryPath())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kLibraryOwner, kLibraryOwner), 0);
    }
    ASSERT_EQ(::lchown(libraryPath().c_str(), kLibraryOwner, kLibraryOwner), 0);
  }

  // A file of `victim`'s, mode 0600, in a folder of theirs no one else may enter.
  std::string victimFile(uid_t victim) const {
    const std::string folder = "private-" + std::to_string(victim);
    root_.writeFile(folder + "/secret", "the victim's");
    const std::string file = path(folder + "/secret");
    EXPECT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(::chmod(path(folder).c_str(), 0700), 0);
    EXPECT_EQ(::chown(file.c_str(), victim, victim), 0);
    EXPECT_EQ(::chown(path(folder).c_str(), victim, victim), 0);
    return file;
  }

  static std::uint32_t pagesOf(const std::string& file) {
    return static_cast<std::uint32_t>(std::filesystem::file_size(file) / kPageSize);
  }

  std::expected<std::vector<std::string>, PhotosDBError> repair(bool legacy, bool trusted) const {
    const std::vector<std::string> removed{libraryPath() + "/Masters/2018/p.jpg"};
    const std::optional<uid_t> owner = trusted ? std::nullopt : std::optional<uid_t>(kLibraryOwner);
    if (legacy) {
      return PhotosOldDBCleaner(libraryPath(), removed, false, false, owner).startClean();
    }
    return PhotosNewDBCleaner(libraryPath(), removed, false, false, owner).startClean();
  }
};

class PlantedJournals : public OwnerFilesTest,
                        public testing::WithParamInterface<PlantedJournal> {};

TEST_P(PlantedJournals, NeverRemoveAFileTheOwnerCouldNot) {
  const PlantedJournal& test = GetParam();
  const bool legacy = std::string(test.database) != "photos.db";
  if (legacy) {
    createDatabase(database("Library.apdb"), kLegacyLibrary);
    createDatabase(database("ImageProxies.apdb"), kLegacyProxies);
  } else {
    createDatabase(database("photos.db"), kCurrentRows);
  }
  const std::string victim = victimFile(test.victim);
  root_.writeFile(std::string(kLibrary) + "/database/" + test.database + "-journal",
                  test::hotJournal(pagesOf(database(test.database)), victim));
  handToOwner();

  const auto result = repair(legacy, test.trusted);

  EXPECT_EQ(test::contentsOf(victim), "the victim's");
  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_EQ(count(database(legacy ? "Library.apdb" : "photos.db"), "RKMaster"), 1);
  if (legacy) {
    EXPECT_EQ(count(database("ImageProxies.apdb"), "RKImageProxyState"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PhotosDBCleaner, PlantedJournals,
    testing::Values(
        PlantedJournal{"rootsFileForTheOwnersPurge", "photos.db", 0, false},
        PlantedJournal{"rootsFileForATrustedPurge", "photos.db", 0, true},
        PlantedJournal{"anotherUsersFileForATrustedPurge", "photos.db", kOtherUser, true},
        PlantedJournal{"besideTheLegacyLibrary", "Library.apdb", 0, true},
        PlantedJournal{"besideTheLegacyImageProxies", "ImageProxies.apdb", kOtherUser, false}),
    [](const testing::TestParamInfo<PlantedJournal>& info) {
      return std::string(info.param.name);
    });

// A database in write-ahead-log mode whose log and index are hard links to another user's files,
// which anyone may write: the files keep their owner and contents, and the database is not
// opened.
TEST_F(OwnerFilesTest, AWriteAheadLogLinkedToAnotherUsersFilesIsLeftAlone) {
  createDatabase(database("photos.db"), kCurrentRows + "PRAGMA journal_mode = WAL;");
  const std::string wal = database("photos.db-wal");
  const std::string index = database("photos.db-shm");
  std::filesystem::remove(wal);
  std::filesystem::remove(index);
  for (const auto& [victim, content] : {std::pair{path("victim.log"), "the victim's journal"},
                                        std::pair{path("victim.idx"), "the victim's index"}}) {
    root_.writeFile(victim.substr(path("").size()), content);
    ASSERT_EQ(::chmod(victim.c_str(), 0666), 0);
    ASSERT_EQ(::chown(victim.c_str(), kOtherUser, kOtherUser), 0);
  }
  handToOwner();
  std::filesystem::create_hard_link(path("victim.log"), wal);
  std::filesystem::create_hard_link(path("victim.idx"), index);
  const auto log = captureLog();

  const auto result = repair(false, true);

  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(log->contains("is not opened: its file /database/photos.db-"))
      << testing::PrintToString(log->lines());
  for (const auto& [victim, content] : {std::pair{path("victim.log"), "the victim's journal"},
                                        std::pair{path("victim.idx"), "the victim's index"}}) {
    struct stat status {};
    ASSERT_EQ(::stat(victim.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kOtherUser);
    EXPECT_TRUE(test::contentsOf(victim) == content) << victim << " was written";
  }
  std::filesystem::remove(wal);
  std::filesystem::remove(index);
  EXPECT_EQ(count(database("photos.db"), "RKMaster"), 2);
}

struct OpenLibrary {
  const char* name;
  // The item, relative to the library ("" for the library itself), and what it is made.
  const char* item;
  mode_t mode;
  uid_t itemOwner;
  // Whether the library is root's (rather than the owner's), and whether a trusted peer asks.
  bool rootsLibrary;
  bool trusted;
  const char* reason;
};

void PrintTo(const OpenLibrary& value, std::ostream* out) {
  *out << value.name;
}

class OpenLibraries : public OwnerFilesTest, public testing::WithParamInterface<OpenLibrary> {
protected:
  void makeLibrary() const {
    createDatabase(database("photos.db"), kCurrentRows);
    if (!GetParam().rootsLibrary) {
      handToOwner();
    }
  }

  void openItem() const {
    const std::string item = libraryPath() + GetParam().item;
    ASSERT_EQ(::chown(item.c_str(), GetParam().itemOwner, GetParam().itemOwner), 0);
    ASSERT_EQ(::chmod(item.c_str(), GetParam().mode), 0);
  }

  void expectNotRepaired(const std::expected<std::vector<std::string>, PhotosDBError>& result,
                         const test::LogCapture& log) const {
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(log.contains("Photos library " + libraryPath() + " is not repaired: " +
                             GetParam().reason + "; its databases are left as they were"))
        << testing::PrintToString(log.lines());
    EXPECT_EQ(count(database("photos.db"), "RKMaster"), 2);
  }
};

// A library others may change is not repaired: a hot journal renamed beside a database the moment
// SQLite opens it would be rolled back with the owner's rights (root's, for root's library), and
// the file its super-journal names deleted.
TEST_P(OpenLibraries, AreNotRepaired) {
  makeLibrary();
  openItem();
  const auto log = captureLog();

  expectNotRepaired(repair(false, GetParam().trusted), *log);
}

// The program judges again what it holds once it is the owner: a folder opened to others after
// the daemon looked is refused all the same.
TEST_P(OpenLibraries, AreRefusedByTheProgramWhenOpenedAfterTheDaemonLooked) {
  makeLibrary();
  const std::string item = libraryPath() + GetParam().item;
  std::ostringstream mode;
  mode << std::oct << GetParam().mode;
  root_.writeFile("opening repair", "#!/bin/sh\nchown " + std::to_string(GetParam().itemOwner) +
                                        " '" + item + "' && chmod " + mode.str() + " '" + item +
                                        "' && exec '" + LMR_PHOTOS_REPAIR_PROGRAM + "'\n");
  ASSERT_EQ(::chmod(path("opening repair").c_str(), 0755), 0);
  setRepairProgramForTesting(path("opening repair"));
  const auto log = captureLog();

  expectNotRepaired(repair(false, GetParam().trusted), *log);
}

INSTANTIATE_TEST_SUITE_P(
    PhotosDBCleaner, OpenLibraries,
    testing::Values(
        OpenLibrary{"aDatabaseFolderAnyoneMayWriteInRootsLibrary", "/database", 0777, 0, true, true,
                    "its folder /database may be written by others than its owner (mode 0777)"},
        OpenLibrary{"aStickyDatabaseFolderAnyoneMayWrite", "/database", 01777, kLibraryOwner, false,
                    false,
                    "its folder /database may be written by others than its owner (mode 1777)"},
        OpenLibrary{"aLibraryItsGroupMayWrite", "", 0775, kLibraryOwner, false, true,
                    "the library may be written by others than its owner (mode 0775)"},
        OpenLibrary{"aDatabaseFolderOfAnotherUser", "/database", 0755, kOtherUser, false, true,
                    "its folder /database is owned by uid 5602, neither its owner's nor root's"},
        OpenLibrary{"aDatabaseOthersMayWrite", "/database/photos.db", 0646, kLibraryOwner, false,
                    false,
                    "its file /database/photos.db: the database may be written by others than "
                    "its owner (mode 0646)"}),
    [](const testing::TestParamInfo<OpenLibrary>& info) { return std::string(info.param.name); });

struct ClosedFolderCase {
  const char* name;
  bool legacy;
  bool trusted;
};

void PrintTo(const ClosedFolderCase& value, std::ostream* out) {
  *out << value.name;
}

class LibrariesBehindRootsFolder : public OwnerFilesTest,
                                   public testing::WithParamInterface<ClosedFolderCase> {};

// The owner's library lies in a folder only root may enter: the owner reaches nothing above the
// library, yet the library the daemon holds is repaired as its owner.
TEST_P(LibrariesBehindRootsFolder, AreRepairedAsTheirOwner) {
  const bool legacy = GetParam().legacy;
  if (legacy) {
    createDatabase(database("Library.apdb"), kLegacyLibrary);
    createDatabase(database("ImageProxies.apdb"), kLegacyProxies);
  } else {
    createDatabase(database("photos.db"), kCurrentRows);
  }
  handToOwner();
  ASSERT_EQ(::chmod(path("").c_str(), 0700), 0);

  const auto result = repair(legacy, GetParam().trusted);

  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_EQ(count(database(legacy ? "Library.apdb" : "photos.db"), "RKMaster"), 1);
  if (legacy) {
    EXPECT_EQ(count(database("ImageProxies.apdb"), "RKImageProxyState"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(PhotosDBCleaner, LibrariesBehindRootsFolder,
                         testing::Values(ClosedFolderCase{"currentForATrustedPurge", false, true},
                                         ClosedFolderCase{"currentForTheOwnersPurge", false, false},
                                         ClosedFolderCase{"legacyForATrustedPurge", true, true},
                                         ClosedFolderCase{"legacyForTheOwnersPurge", true, false}),
                         [](const testing::TestParamInfo<ClosedFolderCase>& info) {
                           return std::string(info.param.name);
                         });

struct ForgedAnswer {
  const char* name;
  // The repair program's stand-in.
  const char* answer;
  // Whether the repair succeeds (with nothing to remove).
  bool repaired;
  const char* logged;
};

void PrintTo(const ForgedAnswer& value, std::ostream* out) {
  *out << value.name;
}

class ForgedAnswers : public OwnerFilesTest, public testing::WithParamInterface<ForgedAnswer> {};

// The repair program runs as the library's owner, who may have a hand in it: the daemon believes
// nothing of its answer it did not check.
TEST_P(ForgedAnswers, AreCheckedByTheDaemon) {
  createDatabase(database("photos.db"), kCurrentRows);
  handToOwner();
  root_.writeFile("forged", std::string("#!/bin/sh\n") + GetParam().answer + "\n");
  ASSERT_EQ(::chmod(path("forged").c_str(), 0755), 0);
  setRepairProgramForTesting(path("forged"));
  const auto log = captureLog();

  const auto result = repair(false, true);

  EXPECT_EQ(result.has_value(), GetParam().repaired);
  if (result) {
    EXPECT_TRUE(result->empty());
  }
  EXPECT_TRUE(log->contains(GetParam().logged)) << testing::PrintToString(log->lines());
  EXPECT_EQ(count(database("photos.db"), "RKMaster"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    PhotosDBCleaner, ForgedAnswers,
    testing::Values(ForgedAnswer{"nonsense", "printf nonsense", false,
                                 "is not repaired: its repair program's answer is refused"},
                    ForgedAnswer{"nothing", "exit 0", false, "answer is refused: it is not whole"},
                    ForgedAnswer{"aCrash", "kill -9 $$", false,
                                 "is not repaired: its repair program ended with status 137"},
                    ForgedAnswer{"neitherReadyNorRefusing", "printf 'Z0:\\n'", false,
                                 "answer is refused: it neither is ready nor says why not"},
                    ForgedAnswer{"aCrashOnceReady",
                                 "printf 'K0:\\nZ0:\\n'; cat > /dev/null; kill -9 $$", false,
                                 "is not repaired: its repair program ended with status 137"},
                    ForgedAnswer{"readyTwice",
                                 "printf 'K0:\\nZ0:\\n'; cat > /dev/null; "
                                 "printf 'K0:\\nZ0:\\n'",
                                 false, "answer is refused: it is ready again"},
                    ForgedAnswer{"aFileOutsideTheLibrary",
                                 "printf 'K0:\\nZ0:\\n'; cat > /dev/null; "
                                 "printf 'F12:/../../etc/x\\nZ0:\\n'",
                                 true,
                                 "/../../etc/x is not removed: the path would leave the library"}),
    [](const testing::TestParamInfo<ForgedAnswer>& info) { return std::string(info.param.name); });

} // namespace
} // namespace lmr::photos
