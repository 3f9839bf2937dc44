#include "DuplicateFixture.h"
#include "dispatch/WorkItem.h"
#include "photos/RepairProgram.h"
#include "sanitizers/DuplicateSanitizerPhotos.h"
#include "support/Eventually.h"
#include "support/FakeDelay.h"
#include "support/FakePhotosApplication.h"
#include "support/FakeProcesses.h"
#include "support/PhotosLibrarySchema.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace lmr::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* kLibrary = "Users/alice/Pictures/Photos Library.photoslibrary";
constexpr const char* kOldLibrary = "Users/alice/Pictures/Old Library.photoslibrary";
constexpr const char* kDerivatives = "/resources/proxies/derivatives/00/00/";

// A current-layout library: master 26 has a derivative folder "1a", master 7 stays.
const std::string kCurrentLayout = test::currentLayoutTables + R"sql(
  INSERT INTO RKMaster VALUES (26, '2018/p.jpg'), (7, 'keep.jpg');
  INSERT INTO RKVersion VALUES (1, 26, 'M1'), (2, 7, 'M2');
  INSERT INTO RKMoment VALUES ('M1'), ('M2');
)sql";

// The duplicate removal handing Photos libraries to their repair, against real libraries whose
// databases the test builds. Nothing is started, signalled or waited for.
class DuplicateRemovalPhotosTest : public DuplicateTest {
protected:
  DuplicateRemovalPhotosTest() {
    auto& current = platform::Platform::current();
    current.processes = processes_;
    current.photosApplication = photos_;
    current.delay = delay_;
    photos::setRepairProgramForTesting(LMR_PHOTOS_REPAIR_PROGRAM);
    sandbox_.makeDirectories(std::string(kLibrary) + kDerivatives + "1a");
    sandbox_.writeFile(std::string(kLibrary) + kDerivatives + "1a/thumb.jpg", "derived");
    sandbox_.makeDirectories(std::string(kLibrary) + kDerivatives + "7");
    SQLite::Database database(database_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    database.exec(kCurrentLayout);
  }

  std::vector<std::string> masters() const {
    SQLite::Database database(database_, SQLite::OPEN_READONLY);
    SQLite::Statement statement(database, "SELECT modelId FROM RKMaster ORDER BY modelId");
    std::vector<std::string> ids;
    while (statement.executeStep()) {
      ids.push_back(statement.getColumn(0).getString());
    }
    return ids;
  }

  PurgeResult purge(const DuplicateList& found, const std::vector<std::string>& removed,
                    bool photosWasRunning = false, const WorkItemPointer& workItem = nullptr) {
    const auto made = cleaner("Users/alice");
    made->requireAdditionActionOnCleaningStart = photosWasRunning;
    made->requireAdditionActionOnCleaningFinish = photosWasRunning;
    std::vector<std::string> removedKeys;
    for (const std::string& relative : removed) {
      removedKeys.push_back(key(relative));
    }
    return made->purge(keys(removedKeys), Found{found}, workItem);
  }

  std::string master() const { return std::string(kLibrary) + "/Masters/2018/p.jpg"; }

  const std::string database_ = [this] {
    sandbox_.makeDirectories(std::string(kLibrary) + "/database");
    return path(std::string(kLibrary) + "/database/photos.db");
  }();
  std::shared_ptr<FakeProcesses> processes_ = std::make_shared<FakeProcesses>();
  std::shared_ptr<FakePhotosApplication> photos_ = std::make_shared<FakePhotosApplication>();
  std::shared_ptr<FakeDelay> delay_ = std::make_shared<FakeDelay>();
};

TEST_F(DuplicateRemovalPhotosTest, ARemovedMasterIsRepairedAndItsDerivedFilesDeletedForGood) {
  const auto log = captureLog();
  const auto photo = makeSet("p.jpg", FileType::photos, {"Users/alice/p.jpg", master()});

  const auto result = purge({photo}, {master()});

  EXPECT_EQ(result.freed, 9u);
  // The master went to the Trash as the preference says; what the repair hands back goes for
  // good.
  EXPECT_TRUE(sandbox_.exists("var/root/.Trash/p.jpg"));
  EXPECT_THAT(masters(), ElementsAre("7"));
  EXPECT_FALSE(sandbox_.exists(std::string(kLibrary) + kDerivatives + "1a"));
  EXPECT_FALSE(sandbox_.exists("var/root/.Trash/1a"));
  EXPECT_TRUE(sandbox_.exists(std::string(kLibrary) + kDerivatives + "7"));
  EXPECT_THAT(photos_->calls(), IsEmpty());
  EXPECT_TRUE(log->contains("--> photosLibrariesFiles [\\\"" + path(master()) + "\\\"]"));
  EXPECT_TRUE(log->contains("--> librariesPaths [\\\"" + path(kLibrary) + "\\\"]"));
  EXPECT_TRUE(log->contains("--> started removing additional files"));
  EXPECT_TRUE(log->contains("--> exited remove additional info for photos"));
}

TEST_F(DuplicateRemovalPhotosTest, PhotosRunningAsThePurgeBeganIsStoppedAndReopened) {
  const auto photo = makeSet("p.jpg", FileType::photos, {"Users/alice/p.jpg", master()});

  purge({photo}, {master()}, true);

  const std::string owner = std::to_string(::geteuid());
  EXPECT_THAT(photos_->calls(), ElementsAre("forceQuit " + owner, "reopen " + owner));
  ASSERT_EQ(delay_->waits().size(), 1u);
  EXPECT_EQ(delay_->waits().front().duration, std::chrono::seconds(10));
  EXPECT_THAT(masters(), ElementsAre("7"));
}

// A repair program that would hold the purge for the whole of its bound (as one on a planted
// database can) is ended when the purge is cancelled: the purge does not wait for the bound,
// and the library is left unrepaired. The stand-in tells its id, then sleeps.
TEST_F(DuplicateRemovalPhotosTest, ACancelledPurgeEndsItsRunningRepairProgram) {
  const auto log = captureLog();
  const std::string started = path("repair started");
  sandbox_.writeFile("held repair", "#!/bin/sh\necho $$ > '" + started + ".new' && mv '" + started +
                                        ".new' '" + started + "'\nexec sleep 600\n");
  ASSERT_EQ(::chmod(path("held repair").c_str(), 0755), 0);
  photos::setRepairProgramForTesting(path("held repair"));
  const auto photo = makeSet("p.jpg", FileType::photos, {"Users/alice/p.jpg", master()});
  const auto workItem = dispatch::WorkItem::make([] {});
  std::atomic<bool> purged = false;

  std::thread purging([&] {
    purge({photo}, {master()}, false, workItem);
    purged = true;
  });
  EXPECT_TRUE(
      test::eventually([&] { return sandbox_.exists("repair started"); }, test::programPatience));
  workItem->cancel();
  EXPECT_TRUE(test::eventually([&] { return purged.load(); }, test::programPatience));
  purging.join();

  pid_t program = 0;
  ASSERT_TRUE(std::ifstream(started) >> program);
  // Collected by the purge: nothing is left under its id.
  EXPECT_TRUE(::kill(program, 0) != 0 && errno == ESRCH);
  EXPECT_TRUE(log->contains("Photos library " + path(kLibrary) +
                            " is not repaired: the purge was cancelled; its databases are left "
                            "as they were"))
      << testing::PrintToString(log->lines());
  EXPECT_THAT(masters(), ElementsAre("7", "26"));
  EXPECT_TRUE(sandbox_.exists(std::string(kLibrary) + kDerivatives + "1a"));
}

TEST_F(DuplicateRemovalPhotosTest, EachLibraryGetsOnlyItsOwnFilesAndARefusedOneStopsNoOther) {
  const auto log = captureLog();
  // The old library has no database at all: its repair is refused, and its master stays. Had
  // its master been handed to the current library, row 7 would have gone too.
  const std::string oldMaster = std::string(kOldLibrary) + "/Masters/keep.jpg";
  const auto photos = makeSet("p.jpg", FileType::photos, {"Users/alice/p.jpg", master()});
  const auto old =
      makeSet("keep.jpg", FileType::photos, {"Users/alice/keep.jpg", oldMaster}, "other photo");

  const auto result = purge({photos, old}, {master(), oldMaster});

  EXPECT_EQ(result.freed, 9u);
  EXPECT_THAT(masters(), ElementsAre("7"));
  EXPECT_FALSE(sandbox_.exists(std::string(kLibrary) + kDerivatives + "1a"));
  EXPECT_TRUE(sandbox_.exists(oldMaster));
  EXPECT_TRUE(log->contains("Can't remove " + key(oldMaster) +
                            ": its Photos library would not be repaired: "))
      << testing::PrintToString(log->lines());
}

// Whatever in the library's files or in the repair program refuses the repair is met before any
// master goes: the library keeps them all, and its databases are as they were.
struct RefusedLibraryCase {
  const char* name;
  // Run in the library's folder with the library's database at hand, or an empty text.
  const char* schemaChange;
  // A second name given to database/other as database/<this>, or none.
  const char* secondName;
  bool programMissing;
  const char* logged;
};

void PrintTo(const RefusedLibraryCase& value, std::ostream* out) {
  *out << value.name;
}

class RefusedLibraries : public DuplicateRemovalPhotosTest,
                         public testing::WithParamInterface<RefusedLibraryCase> {};

TEST_P(RefusedLibraries, KeepTheirMasters) {
  const RefusedLibraryCase& test = GetParam();
  if (*test.schemaChange != '\0') {
    SQLite::Database database(database_, SQLite::OPEN_READWRITE);
    database.exec(test.schemaChange);
  }
  if (test.secondName != nullptr) {
    sandbox_.writeFile(std::string(kLibrary) + "/database/other", "");
    ASSERT_EQ(::link(path(std::string(kLibrary) + "/database/other").c_str(),
                     path(std::string(kLibrary) + "/database/" + test.secondName).c_str()),
              0);
  }
  if (test.programMissing) {
    photos::setRepairProgramForTesting(path("no such program"));
  }
  const auto log = captureLog();
  const auto photo = makeSet("p.jpg", FileType::photos, {"Users/alice/p.jpg", master()});

  const auto result = purge({photo}, {master()});

  EXPECT_EQ(result.freed, 0u);
  EXPECT_TRUE(sandbox_.exists(master()));
  EXPECT_THAT(masters(), ElementsAre("7", "26"));
  EXPECT_TRUE(sandbox_.exists(std::string(kLibrary) + kDerivatives + "1a"));
  EXPECT_TRUE(log->contains("Can't remove " + key(master()) +
                            ": its Photos library would not be repaired: "))
      << testing::PrintToString(log->lines());
  EXPECT_TRUE(log->contains(test.logged)) << testing::PrintToString(log->lines());
}

INSTANTIATE_TEST_SUITE_P(
    DuplicateRemoval, RefusedLibraries,
    testing::Values(
        RefusedLibraryCase{"aTriggerThatWrites",
                           "CREATE TRIGGER spill AFTER DELETE ON RKVersion BEGIN "
                           "INSERT INTO RKMaster VALUES (99, 'x'); END;",
                           nullptr, false, "its trigger spill does more than call"},
        RefusedLibraryCase{"aTableReplacedByAView",
                           "DROP TABLE RKMoment; CREATE VIEW RKMoment AS SELECT 'M1' AS uuid;",
                           nullptr, false, "RKMoment is a view, not a table"},
        RefusedLibraryCase{"aWriteAheadLogWithASecondName", "", "photos.db-wal", false,
                           "its file /database/photos.db-wal: the database has more than one name"},
        RefusedLibraryCase{"aJournalWithASecondName", "", "photos.db-journal", false,
                           "its file /database/photos.db-journal: the database has more than one "
                           "name"},
        RefusedLibraryCase{"theRepairProgramMissing", "", nullptr, true,
                           "its repair program cannot run"}),
    [](const testing::TestParamInfo<RefusedLibraryCase>& info) {
      return std::string(info.param.name);
    });

// A master the purge meant to remove that did not go (its copy changed since the scan) keeps its
// rows: the edit prepared for both is made again for the one that went.
TEST_F(DuplicateRemovalPhotosTest, AMasterThatDidNotGoKeepsItsRows) {
  const std::string kept = std::string(kLibrary) + "/Masters/keep.jpg";
  const auto photo = makeSet("p.jpg", FileType::photos, {"Users/alice/p.jpg", master()});
  const auto other =
      makeSet("keep.jpg", FileType::photos, {"Users/alice/keep.jpg", kept}, "other photo");
  sandbox_.writeFile("Users/alice/keep.jpg", "other phot0");

  const auto result = purge({photo, other}, {master(), kept});

  EXPECT_EQ(result.freed, 9u);
  EXPECT_TRUE(sandbox_.exists(kept));
  EXPECT_THAT(masters(), ElementsAre("7"));
  EXPECT_FALSE(sandbox_.exists(std::string(kLibrary) + kDerivatives + "1a"));
  EXPECT_TRUE(sandbox_.exists(std::string(kLibrary) + kDerivatives + "7"));
}

TEST_F(DuplicateRemovalPhotosTest, OnlyPhotosInsideALibraryAreHandedToARepair) {
  const auto log = captureLog();
  // Photos outside any library, and a movie inside one.
  const auto outside = makeSet("p.jpg", FileType::photos,
                               {"Users/alice/p.jpg", "Users/alice/myphotoslibrary/p.jpg"});
  const std::string movie = std::string(kLibrary) + "/Masters/2018/p.jpg";
  const auto movies = makeSet("clip", FileType::movies, {"Users/alice/clip.mov", movie}, "film");

  purge({outside, movies}, {"Users/alice/myphotoslibrary/p.jpg", movie});

  EXPECT_THAT(masters(), ElementsAre("7", "26"));
  EXPECT_TRUE(sandbox_.exists(std::string(kLibrary) + kDerivatives + "1a"));
  EXPECT_TRUE(log->contains("--> photosLibrariesFiles []"));
  EXPECT_TRUE(log->contains("--> librariesPaths []"));
  EXPECT_FALSE(log->contains("--> started removing additional files"));
}

// A library that will not be repaired keeps its masters: had the master gone, its rows would stay.
TEST_F(DuplicateRemovalPhotosTest, ALibraryThatWillNotBeRepairedKeepsItsMasters) {
  ASSERT_EQ(::chmod(path(std::string(kLibrary) + "/database").c_str(), 0777), 0);
  const auto log = captureLog();
  const auto photo = makeSet("p.jpg", FileType::photos, {"Users/alice/p.jpg", master()});

  const auto result = purge({photo}, {master()});

  EXPECT_EQ(result.freed, 0u);
  EXPECT_TRUE(sandbox_.exists(master()));
  EXPECT_THAT(masters(), ElementsAre("7", "26"));
  EXPECT_TRUE(log->contains("its Photos library would not be repaired: its folder /database may "
                            "be written by others than its owner (mode 0777)"))
      << testing::PrintToString(log->lines());
  EXPECT_TRUE(log->contains("Photos library " + path(kLibrary) +
                            " is not repaired: its folder "
                            "/database may be written by others than its owner (mode 0777); its "
                            "databases are left as they were"));
}

// A derived folder goes only when no one but the library's owner (and root) may change the
// folders from the library down to it, or what it holds: otherwise what another user put there
// could go with it, whoever asked. What is left says why.
struct SharedDerivedCase {
  const char* name;
  // Relative to the library: a folder others may write.
  const char* writableByAll;
  // Whether the derived folder holds a folder of another user's, with a file of the owner's.
  bool holdsAnothersFolder;
  // Whether the derived folder itself is another user's, moved there.
  bool derivedIsAnothers;
  const char* logged;
};

void PrintTo(const SharedDerivedCase& value, std::ostream* out) {
  *out << value.name;
}

class SharedDerivedFolders : public DuplicateRemovalPhotosTest,
                             public testing::WithParamInterface<SharedDerivedCase> {};

TEST_P(SharedDerivedFolders, Stay) {
  constexpr uid_t kOwner = 5611;
  constexpr uid_t kOther = 5612;
  const SharedDerivedCase& test = GetParam();
  const std::string derived = std::string(kLibrary) + kDerivatives + "1a";
  sandbox_.writeFile(derived + "/theirs/mine", "the owner's own");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path(kLibrary))) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kOwner, kOwner), 0);
  }
  ASSERT_EQ(::lchown(path(kLibrary).c_str(), kOwner, kOwner), 0);
  if (test.writableByAll != nullptr) {
    ASSERT_EQ(::chmod(path(std::string(kLibrary) + test.writableByAll).c_str(), 0777), 0);
  }
  if (test.holdsAnothersFolder) {
    ASSERT_EQ(::lchown(path(derived + "/theirs").c_str(), kOther, kOther), 0);
  }
  if (test.derivedIsAnothers) {
    ASSERT_EQ(::lchown(path(derived).c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(path(derived).c_str(), 0777), 0);
  }
  // The owner reaches their library as they reach their home.
  ASSERT_EQ(::chmod(path("").c_str(), 0755), 0);
  const auto log = captureLog();
  const auto photo = makeSet("p.jpg", FileType::photos, {"Users/alice/p.jpg", master()});
  const auto made = cleaner("Users/alice");
  made->purgeTrusted = true;

  made->purge(keys({key(master())}), Found{DuplicateList{photo}}, nullptr);

  EXPECT_THAT(masters(), ElementsAre("7"));
  EXPECT_TRUE(sandbox_.exists(derived + "/theirs/mine"));
  EXPECT_TRUE(sandbox_.exists(derived + "/thumb.jpg"));
  EXPECT_TRUE(log->contains("Photos library file " + path(kLibrary) + kDerivatives +
                            "1a is not removed: others than its owner may change what it holds: "))
      << testing::PrintToString(log->lines());
  EXPECT_TRUE(log->contains(test.logged)) << testing::PrintToString(log->lines());
}

INSTANTIATE_TEST_SUITE_P(
    DuplicateRemoval, SharedDerivedFolders,
    testing::Values(
        SharedDerivedCase{"theDerivedFolder", "/resources/proxies/derivatives/00/00/1a", false,
                          false, "it may be written by others than its owner (mode 0777)"},
        SharedDerivedCase{"aFolderOnTheWay", "/resources", false, false,
                          "its folder /resources may be written by others than its owner"},
        SharedDerivedCase{"anotherUsersFolderInside", nullptr, true, false,
                          "1a/theirs is owned by uid 5612"},
        SharedDerivedCase{"anotherUsersFolderMovedInPlace", "/resources", false, true,
                          "its folder /resources may be written by others than its owner"}),
    [](const testing::TestParamInfo<SharedDerivedCase>& info) {
      return std::string(info.param.name);
    });

TEST(PhotosLibraryRoot, IsTheFirstComponentEndingInPhotoslibrary) {
  struct Case {
    const char* path;
    std::optional<std::string> root;
  };
  const Case cases[] = {
      {"/Users/a/Pictures/Photos Library.photoslibrary/Masters/p.jpg",
       "/Users/a/Pictures/Photos Library.photoslibrary"},
      {"/Users/a/One.photoslibrary/Masters/Two.photoslibrary/Masters/p.jpg",
       "/Users/a/One.photoslibrary"},
      // The text alone, without being a component's extension, makes no library.
      {"/Users/a/myphotoslibrary/p.jpg", std::nullopt},
      {"/Users/a/x.photoslibrary.bak/p.jpg", std::nullopt},
      {"/Users/a/photoslibrary/p.jpg", std::nullopt},
      {"/Users/a/.photoslibrary/p.jpg", std::nullopt},
      // The package itself lies inside no library.
      {"/Users/a/Pictures/Photos Library.photoslibrary", std::nullopt},
      {"/Users/a/Pictures/Photos Library.photoslibrary/", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    EXPECT_EQ(photosLibraryRoot(test.path), test.root);
  }
}

} // namespace
} // namespace lmr::test
