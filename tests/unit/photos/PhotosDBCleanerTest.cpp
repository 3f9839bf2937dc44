/*
 * Tests the shared part of the repair through PhotosNewDBCleaner, whose library keeps one database
 * file at database/photos.db. Each case builds a library in the fixture's temporary root, runs
 * startClean, and then reads back what the fake Photos application, delay, process table and file
 * system recorded: quitting and reopening Photos, the wait before reopening, which open files were
 * asked about, which processes got signals, and the log. Two parameterised suites list libraries
 * and databases that must be refused with SQLITE_CANTOPEN and left with their rows intact. The
 * last tests cover photosRunning and the factory's choice between the current and legacy layouts.
 */
#include "photos/PhotosDBCleaner.h"

#include "PhotosTestFixture.h"
#include "photos/PhotosDBCleaners.h"
#include "photos/PhotosNewDBCleaner.h"
#include "photos/PhotosOldDBCleaner.h"
#include "platform/linux/LinuxPhotosApplication.h"
#include "platform/linux/LinuxProcesses.h"
#include "support/HoldingChild.h"
#include "support/PhotosLibrarySchema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace lmr::photos {
namespace {

using namespace std::chrono_literals;
using platform::ProcessInfo;
using testing::ElementsAre;
using testing::IsEmpty;

// Two masters, so an untouched database counts 2 rows, while a repair of Masters/a.jpg removes
// master 26 and leaves 1.
const std::string kSchema = test::currentLayoutTables + R"sql(
  INSERT INTO RKMaster VALUES (26, 'a.jpg'), (7, 'keep.jpg');
)sql";

ProcessInfo process(platform::ProcessId pid, uid_t uid, std::string name,
                    std::string commandLine = {}) {
  // Fills both uid fields with the same uid; the setuid case below is built directly with two
  // different uids.
  return {pid, uid, uid, std::move(name), std::move(commandLine)};
}

// The base's part of the repair, shown through the current layout, whose database is one file.
class PhotosDBCleanerTest : public test::PhotosTest {
protected:
  std::string database(const std::string& library = kLibrary) const {
    return libraryPath(library) + "/database/photos.db";
  }
  // What the repair asks the process table about: the package and those of its database files
  // that exist.
  std::vector<platform::FileIdentity> usedFiles(const std::string& library = kLibrary) const {
    // One holding query is expected, naming the package first and then its database, in this
    // order.
    return {identityOf(libraryPath(library)), identityOf(database(library))};
  }
  static platform::FileIdentity identityOf(const std::string& path) {
    // lstat rather than stat, so that a link is identified as itself and not as what it points to.
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {status.st_dev, status.st_ino};
  }
  void createLibrary(const std::string& library = kLibrary) const {
    root_.makeDirectories(library);
    createDatabase(database(library), kSchema);
  }

  std::expected<std::vector<std::string>, PhotosDBError>
  clean(bool start, bool finish, const std::string& library = kLibrary,
        std::optional<uid_t> owner = std::nullopt) const {
    // The removed list always names Masters/a.jpg, which matches master 26 in kSchema; the owner
    // defaults to the fixture's.
    PhotosNewDBCleaner cleaner(libraryPath(library), {libraryPath(library) + "/Masters/a.jpg"},
                               start, finish, owner.value_or(owner_));
    return cleaner.startClean();
  }

  std::string privateState() const {
    // Relative to the temporary root, for writeFile and path().
    return std::string(kLibrary) + "/private/com.apple.Photos/appPrivateData.plist";
  }
};

// With start and finish off, Photos is neither quit nor reopened, nothing waits and its private
// state file stays, yet holders of the library are still looked up and the master is still
// deleted.
TEST_F(PhotosDBCleanerTest, WithBothFlagsOffOnlyReleasesTheLibraryAndOpensAtOnce) {
  createLibrary();
  root_.writeFile(privateState(), "state");
  const auto result = clean(false, false);

  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_THAT(photos_->calls(), IsEmpty());
  EXPECT_THAT(delay_->waits(), IsEmpty());
  EXPECT_TRUE(std::filesystem::exists(path(privateState())));
  // The process table is asked exactly once, with the package and its database, even when nothing
  // holds them.
  EXPECT_THAT(processes_->holdingQueries(), ElementsAre(usedFiles()));
  EXPECT_EQ(count(database(), "RKMaster"), 1);
}

TEST_F(PhotosDBCleanerTest, WhenPhotosWasRunningQuitsItRemovesItsStateAndWaitsBeforeOpening) {
  createLibrary();
  root_.writeFile(privateState(), "state");
  const auto result = clean(true, true);

  ASSERT_TRUE(result.has_value()) << result.error().description();
  const std::string uid = std::to_string(owner_);
  // Quit comes before reopen, and both name the owner's uid.
  EXPECT_THAT(photos_->calls(), ElementsAre("forceQuit " + uid, "reopen " + uid));
  EXPECT_FALSE(std::filesystem::exists(path(privateState())));
  ASSERT_EQ(delay_->waits().size(), 1u);
  // The reopen waits 10 seconds on this queue before Photos is opened.
  EXPECT_EQ(delay_->waits()[0].duration, 10s);
  EXPECT_EQ(delay_->waits()[0].queueLabel, "com.northwick.photosDBQueue");
  EXPECT_EQ(count(database(), "RKMaster"), 1);
}

TEST_F(PhotosDBCleanerTest, AMissingPrivateStateFileIsLoggedAndTheRepairGoesOn) {
  createLibrary();
  const auto log = captureLog();
  const auto result = clean(true, false);
  ASSERT_TRUE(result.has_value()) << result.error().description();
  // The failed removal is only logged; the repair goes on and deletes master 26.
  EXPECT_TRUE(log->contains("\"error on removing appPrivateData.plist No such file"));
  EXPECT_EQ(count(database(), "RKMaster"), 1);
}

TEST_F(PhotosDBCleanerTest, APrivateStateFileReachedThroughALinkIsLeftAlone) {
  createLibrary();
  root_.writeFile("elsewhere/com.apple.Photos/appPrivateData.plist", "someone else's");
  // private is made a link to a folder outside the library, so removing the state file must not
  // follow it.
  root_.makeSymlink(path("elsewhere"), std::string(kLibrary) + "/private");
  const auto log = captureLog();
  ASSERT_TRUE(clean(true, false).has_value());
  EXPECT_TRUE(std::filesystem::exists(path("elsewhere/com.apple.Photos/appPrivateData.plist")));
  EXPECT_TRUE(log->contains("error on removing appPrivateData.plist"));
  // No removal reached the file system at all.
  EXPECT_THAT(fileSystem_->removals(), IsEmpty());
}

// Only the owner's processes that hold the library are killed: never someone else's, never
// init, never the daemon itself, and a process that merely runs setuid as the owner neither.
TEST_F(PhotosDBCleanerTest, KillsOnlyTheOwnersProcessesThatHoldTheLibrary) {
  createLibrary();
  // A uid 1000 away from the owner, whose processes must be spared.
  const uid_t other = owner_ + 1000;
  processes_->addProcess(process(412, owner_, "reader"));
  processes_->addProcess(process(500, other, "backup"));
  processes_->addProcess(process(977, owner_, "viewer"));
  processes_->addProcess(process(1, owner_, "init"));
  processes_->addProcess(process(test::FakeProcesses::kCurrentProcessId, owner_, "LMRd"));
  // Process 600 has the owner in only one of its two uid fields, as a setuid program would, and is
  // refused.
  processes_->addProcess({600, other, owner_, "setuid", ""});
  // 700 belongs to the owner but holds nothing, so it is not a candidate.
  processes_->addProcess(process(700, owner_, "bystander"));
  processes_->setHolding(identityOf(libraryPath()),
                         {412, 500, 977, 1, test::FakeProcesses::kCurrentProcessId, 600});
  const auto log = captureLog();

  ASSERT_TRUE(clean(false, false).has_value());
  // Only 412 and 977 get SIGKILL, in the order given to setHolding.
  EXPECT_THAT(processes_->signals(), ElementsAre(std::pair{412, SIGKILL}, std::pair{977, SIGKILL}));
  EXPECT_TRUE(log->contains("fuser '" + libraryPath() + "'"));
  EXPECT_TRUE(log->contains("kill -9 412 977"));
  // One refusal line for each of the four spared holders: 500, 1, the daemon's own pid and 600.
  EXPECT_EQ(log->count("kill -9 refused for process"), 4u);
}

// On the real process table: the process using the database is in the repair's way and is
// killed; an editor with a photo of the library open is not, and keeps running.
TEST_F(PhotosDBCleanerTest, KillsWhatUsesTheDatabaseAndLeavesAPhotoEditorAlone) {
  createLibrary();
  root_.writeFile(std::string(kLibrary) + "/Masters/photo.jpg", "jpeg");
  // Switches to the real process table, so the children below are found by the files they really
  // have open.
  platform::Platform::current().processes = std::make_shared<platform::LinuxProcesses>();
  // The editor holds a photo inside the library, while the reader holds the database file itself.
  test::HoldingChild editor(libraryPath() + "/Masters/photo.jpg");
  test::HoldingChild reader(database());
  ASSERT_TRUE(editor.ready() && reader.ready());

  ASSERT_TRUE(clean(false, false).has_value());

  EXPECT_EQ(reader.end(), SIGKILL);
  // SIGTERM rather than SIGKILL shows the repair left the editor running.
  EXPECT_EQ(editor.end(), SIGTERM);
}

TEST_F(PhotosDBCleanerTest, QuitsPhotosBeforeReleasingTheLibraryAndOnlyTheOwnersPhotos) {
  createLibrary();
  // The Linux application model runs over the fake process table, so quitting Photos shows up as a
  // signal to a process.
  platform::Platform::current().photosApplication =
      std::make_shared<platform::LinuxPhotosApplication>(processes_);
  processes_->addProcess(process(311, owner_, "Photos", "/Applications/Photos.app/Photos"));
  // 312 is Photos run by another user and must survive; 313 is named PhotosAgent, not Photos, and
  // is spared too.
  processes_->addProcess(process(312, owner_ + 1000, "Photos", "/Applications/Photos.app/Photos"));
  processes_->addProcess(process(313, owner_, "PhotosAgent"));
  processes_->addProcess(process(412, owner_, "reader"));
  processes_->setHolding(identityOf(libraryPath()), {412});
  const auto log = captureLog();

  ASSERT_TRUE(clean(true, true).has_value());
  // Photos 311 is killed before the holding reader 412, which shows Photos is quit before the
  // library is released.
  EXPECT_THAT(processes_->signals(), ElementsAre(std::pair{311, SIGKILL}, std::pair{412, SIGKILL}));
  EXPECT_TRUE(log->contains("pkill -9 Photos"));
  // Reopening cannot work on this platform; the failure is logged and the repair still succeeds.
  EXPECT_TRUE(log->contains("open -a Photos failed: Unable to find application named 'Photos'"));
}

TEST_F(PhotosDBCleanerTest, ALibraryPathWithQuotesAndShellTextIsOnlyEverOneArgument) {
  // A path relative to the root whose name carries quotes, a semicolon and a command substitution.
  const std::string library = "Users/alice/Pictures/Bob's 'x'; touch pwned $(id).photoslibrary";
  createLibrary(library);
  processes_->addProcess(process(412, owner_, "reader"));
  processes_->setHolding(identityOf(libraryPath(library)), {412});
  const auto log = captureLog();

  const auto result = clean(false, false, library);
  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_EQ(count(database(library), "RKMaster"), 1);
  EXPECT_THAT(processes_->holdingQueries(), ElementsAre(usedFiles(library)));
  EXPECT_THAT(processes_->signals(), ElementsAre(std::pair{412, SIGKILL}));
  // No command was run at all: the lookup and the kill go through the process interface, and the
  // logged fuser line is only text.
  EXPECT_THAT(processes_->runs(), IsEmpty());
  EXPECT_TRUE(log->contains("fuser '" + libraryPath(library) + "'"));
  // Had the name reached a shell, a file named pwned would exist in the current directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// One refused library: a name for the test, a step that builds it and returns the path to repair,
// and how far the uid given to the cleaner is from the real owner.
struct RefusedLibrary {
  const char* name;
  // Gives the library path to repair; "data.photoslibrary" holds a database.
  std::function<std::string(const test::TempDir& root)> prepare;
  uid_t ownerOffset;
};

// Prints only the name, so gtest never tries to print the std::function.
void PrintTo(const RefusedLibrary& value, std::ostream* out) {
  *out << value.name;
}

class RefusedLibraries : public PhotosDBCleanerTest,
                         public testing::WithParamInterface<RefusedLibrary> {};

// A refused library is left exactly as it was: Photos is not quit, nothing is signalled, no
// database is opened.
TEST_P(RefusedLibraries, AreLeftUntouched) {
  // Every case also has a real library whose database holds two masters, so a refusal shows in its
  // row count staying 2.
  createLibrary("data.photoslibrary");
  const std::string library = GetParam().prepare(root_.directory());
  processes_->addProcess(process(412, owner_, "reader"));
  // A holder of the real library is set up, so a repair that went ahead would signal it.
  processes_->setHolding(identityOf(libraryPath("data.photoslibrary")), {412});
  const auto log = captureLog();

  PhotosNewDBCleaner cleaner(library, {library + "/Masters/a.jpg"}, true, true,
                             owner_ + GetParam().ownerOffset);
  const auto result = cleaner.startClean();

  ASSERT_FALSE(result.has_value());
  // Every cause of refusal is reported as SQLITE_CANTOPEN.
  EXPECT_EQ(result.error().code, SQLITE_CANTOPEN);
  EXPECT_THAT(photos_->calls(), IsEmpty());
  // The refusal comes before the process table is even asked.
  EXPECT_THAT(processes_->holdingQueries(), IsEmpty());
  EXPECT_THAT(processes_->signals(), IsEmpty());
  EXPECT_THAT(delay_->waits(), IsEmpty());
  EXPECT_TRUE(log->contains("is not repaired"));
  EXPECT_EQ(count(database("data.photoslibrary"), "RKMaster"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    PhotosDBCleaner, RefusedLibraries,
    testing::Values(
        RefusedLibrary{"ownedBySomeoneElse",
                       [](const test::TempDir& root) { return root.path("data.photoslibrary"); },
                       1000},
        RefusedLibrary{"aLink",
                       [](const test::TempDir& root) {
                         // A link to a valid library is refused even though its target would pass.
                         root.makeSymlink(root.path("data.photoslibrary"), "L.photoslibrary");
                         return root.path("L.photoslibrary");
                       },
                       0},
        RefusedLibrary{"aFile",
                       [](const test::TempDir& root) {
                         // A plain file stands where the library folder should be.
                         root.writeFile("L.photoslibrary", "x");
                         return root.path("L.photoslibrary");
                       },
                       0},
        RefusedLibrary{
            "notALibrary",
            [](const test::TempDir& root) { return root.path("data.photoslibrary/database"); }, 0},
        RefusedLibrary{"withDotDot",
                       [](const test::TempDir& root) {
                         root.makeDirectories("sub");
                         // Resolves to the real library but holds a .. component, and is refused.
                         return root.path("sub/../data.photoslibrary");
                       },
                       0},
        RefusedLibrary{"relative",
                       [](const test::TempDir&) { return std::string("data.photoslibrary"); }, 0},
        RefusedLibrary{"missing",
                       [](const test::TempDir& root) { return root.path("none.photoslibrary"); },
                       0}),
    [](const auto& info) { return std::string(info.param.name); });

// One refused database: prepare puts something at the database path and returns the file whose
// rows must stay 2.
struct RefusedDatabase {
  const char* name;
  // Puts something at `database` and gives the database file that must stay untouched.
  std::function<std::string(const test::TempDir& root, const std::string& database)> prepare;
  uid_t ownerOffset;
};

void PrintTo(const RefusedDatabase& value, std::ostream* out) {
  *out << value.name;
}

class RefusedDatabases : public PhotosDBCleanerTest,
                         public testing::WithParamInterface<RefusedDatabase> {};

TEST_P(RefusedDatabases, AreNotOpened) {
  // The library has a database folder, but no database file until prepare places one.
  root_.makeDirectories(std::string(kLibrary) + "/database");
  // A valid database outside the library, the target of the link cases.
  createDatabase(path("outside/photos.db"), kSchema);
  const std::string untouched = GetParam().prepare(root_.directory(), database());
  const uid_t owner = owner_ + GetParam().ownerOffset;
  if (GetParam().ownerOffset != 0) {
    // Hands only the package folder to the shifted owner, so the library is accepted for that
    // owner while the database, still owned by the test's user, is refused.
    ASSERT_EQ(::lchown(libraryPath().c_str(), owner, static_cast<gid_t>(-1)), 0);
  }

  // finish is on and start off, so a refusal must also keep Photos from being reopened.
  const auto result = clean(false, true, kLibrary, owner);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, SQLITE_CANTOPEN) << result.error().description();
  // The file that prepare returned still holds both masters.
  EXPECT_EQ(count(untouched, "RKMaster"), 2);
  EXPECT_THAT(photos_->calls(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    PhotosDBCleaner, RefusedDatabases,
    testing::Values(
        RefusedDatabase{"aLink",
                        [](const test::TempDir& root, const std::string& database) {
                          // A symbolic link at the database path, pointing at the outside
                          // database.
                          std::filesystem::create_symlink(root.path("outside/photos.db"), database);
                          return root.path("outside/photos.db");
                        },
                        0},
        RefusedDatabase{"aHardLink",
                        [](const test::TempDir& root, const std::string& database) {
                          // A hard link makes the outside file and the database path one file with
                          // two names, so its link count is 2.
                          std::filesystem::create_hard_link(root.path("outside/photos.db"),
                                                            database);
                          return root.path("outside/photos.db");
                        },
                        0},
        RefusedDatabase{"reachedThroughAFolderLink",
                        [](const test::TempDir& root, const std::string& database) {
                          const auto folder = std::filesystem::path(database).parent_path();
                          // The empty database folder is replaced by a link to the outside folder,
                          // so the database name is a regular file reached through a folder link.
                          std::filesystem::remove(folder);
                          std::filesystem::create_directory_symlink(root.path("outside"), folder);
                          return root.path("outside/photos.db");
                        },
                        0},
        RefusedDatabase{"ownedBySomeoneElse",
                        [](const test::TempDir&, const std::string& database) {
                          // A database of two masters owned by the test's user, while the cleaner
                          // is told another owner.
                          test::PhotosTest::createDatabase(database, kSchema);
                          return database;
                        },
                        1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhotosDBCleanerTest, AMissingDatabaseIsNotCreatedAndPhotosStaysClosed) {
  root_.makeDirectories(std::string(kLibrary) + "/database");
  const auto result = clean(true, true);
  ASSERT_FALSE(result.has_value());
  // Opening the missing database does not create it.
  EXPECT_FALSE(std::filesystem::exists(database()));
  // Photos was quit before the database was found missing, and is not reopened afterwards.
  EXPECT_THAT(photos_->calls(), ElementsAre("forceQuit " + std::to_string(owner_)));
}

TEST_F(PhotosDBCleanerTest, PhotosRunningAsksTheApplication) {
  // The fake application starts out not running.
  EXPECT_FALSE(PhotosDBCleaner::photosRunning());
  photos_->setRunning(true);
  EXPECT_TRUE(PhotosDBCleaner::photosRunning());
}

TEST_F(PhotosDBCleanerTest, TheLayoutFollowsThePresenceOfTheCurrentDatabase) {
  createLibrary();
  root_.makeDirectories("Old.photoslibrary/database");
  // A library with database/photos.db gets the current layout; one with only a database folder
  // gets the legacy layout.
  const auto current = makePhotosDBCleaner(libraryPath(), {}, false, false, owner_);
  const auto legacy = makePhotosDBCleaner(path("Old.photoslibrary"), {}, false, false, owner_);
  EXPECT_NE(dynamic_cast<PhotosNewDBCleaner*>(current.get()), nullptr);
  EXPECT_NE(dynamic_cast<PhotosOldDBCleaner*>(legacy.get()), nullptr);
  // The legacy cleaner gives back the library path as it was passed in.
  EXPECT_EQ(legacy->libraryPath(), path("Old.photoslibrary"));
}

} // namespace
} // namespace lmr::photos
