#include "DuplicateFixture.h"
#include "photos/RepairProgram.h"
#include "platform/linux/LinuxProcesses.h"
#include "support/FakeDelay.h"
#include "support/FakePhotosApplication.h"
#include "support/HoldingChild.h"
#include "support/PhotosLibrarySchema.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace lmr::test {
namespace {

// The Photos repair after a purge by one user, with real processes of real uids holding a
// library: root signals only processes of the purge's own user, in that user's own library,
// whatever the user swaps in their tree meanwhile. A trusted peer's purge repairs the library for
// its owner, whoever the purge names, and signals only that owner's processes. The swaps are made
// at the file-system fake's hooks, right before the real call.
constexpr uid_t kRepairPurger = 5501;
constexpr uid_t kRepairVictim = 5502;
constexpr const char* kOwnLibrary = "Users/alice/a/Lib.photoslibrary";
constexpr const char* kVictimLibrary = "Users/victim/Pictures/Lib.photoslibrary";

struct RepairUserCase {
  const char* name;
  // Who owns the library in the purger's home, and who runs the process that holds a library.
  uid_t libraryOwner;
  uid_t holderUid;
  // Whether the process works in the victim's library rather than in the purger's.
  bool holdsVictimLibrary;
  // The call before which the purger's folder "a" becomes a link to the victim's Pictures
  // ("removeFound" of the purge's file outside the library, which goes before the library's turn;
  // "openFolder" as the repair reaches the library, before its master goes); none for no swap.
  // Once the repair holds the library, its path is never followed again.
  const char* swapBefore;
  bool holderKilled;
  // Whether a trusted peer asked for the purge, and the uid the purge acts for.
  bool trusted = false;
  uid_t purgeFor = kRepairPurger;
  // The rows left in the purger's library's RKMaster, when the case is about them.
  std::optional<std::int64_t> mastersLeft;
  // What the purge removed: a library that will not be repaired keeps its master.
  std::size_t purged = 2;
};

void PrintTo(const RepairUserCase& test, std::ostream* out) {
  *out << test.name;
}

class PhotosRepairUserTest : public DuplicateTest,
                             public testing::WithParamInterface<RepairUserCase> {
protected:
  PhotosRepairUserTest() {
    auto& current = platform::Platform::current();
    current.processes = std::make_shared<platform::LinuxProcesses>();
    current.photosApplication = std::make_shared<FakePhotosApplication>();
    current.delay = std::make_shared<FakeDelay>();
    photos::setRepairProgramForTesting(LMR_PHOTOS_REPAIR_PROGRAM);
    sandbox_.addUser("victim");
    // The repair edits a library as its owner, who reaches it as they reach their home.
    EXPECT_EQ(::chmod(sandbox_.path().c_str(), 0755), 0);
    makeLibrary(kOwnLibrary, GetParam().libraryOwner);
    makeLibrary(kVictimLibrary, kRepairVictim);
  }

  // A current-layout library whose master 26 is "Masters/2018/p.jpg", all of it `owner`'s.
  void makeLibrary(const std::string& library, uid_t owner) const {
    sandbox_.makeDirectories(library + "/database");
    SQLite::Database database(path(library + "/database/photos.db"),
                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    database.exec(currentLayoutTables + "INSERT INTO RKMaster VALUES (26, '2018/p.jpg');");
    sandbox_.writeFile(library + "/Masters/2018/p.jpg", "duplicate");
    ASSERT_EQ(::lchown(path(library).c_str(), owner, owner), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path(library))) {
      ASSERT_EQ(::lchown(entry.path().c_str(), owner, owner), 0);
    }
  }

  void swapFolderForLink(const std::string& relative, const std::string& target) const {
    const std::string host = path(relative);
    ASSERT_EQ(std::rename(host.c_str(), (host + ".old").c_str()), 0);
    ASSERT_EQ(::symlink(path(target).c_str(), host.c_str()), 0);
    ASSERT_EQ(::lchown(host.c_str(), kRepairPurger, kRepairPurger), 0);
  }

  std::string master() const { return std::string(kOwnLibrary) + "/Masters/2018/p.jpg"; }
};

TEST_P(PhotosRepairUserTest, SignalsOnlyThePurgeUsersProcessesInTheirOwnLibrary) {
  const RepairUserCase& test = GetParam();
  HoldingChild holder(path(test.holdsVictimLibrary ? kVictimLibrary : kOwnLibrary),
                      HoldingChild::Use::asWorkingFolder, test.holderUid);
  ASSERT_TRUE(holder.ready());
  const auto photo = makeSet("p.jpg", FileType::photos, {"Users/alice/p.jpg", master()});
  const auto other = makeSet("two.txt", FileType::documents,
                             {"Users/alice/x/one.txt", "Users/alice/x/two.txt"}, "another");
  const std::string next = path("Users/alice/x/two.txt");
  bool swapped = false;
  fileSystem_->beforeCall([&](std::string_view call, const std::string& callPath) {
    const bool now = test.swapBefore != nullptr && call == test.swapBefore &&
                     (call != "removeFound" || callPath == next);
    if (now && !std::exchange(swapped, true)) {
      swapFolderForLink("Users/alice/a", "Users/victim/Pictures");
    }
  });
  auto duplicates = cleaner("Users/alice");
  duplicates->purgeFor = test.purgeFor;
  duplicates->purgeTrusted = test.trusted;
  duplicates->preferences->shouldMoveDeletedToTrash = false;

  const auto result = duplicates->purge(keys({key(master()), key("Users/alice/x/two.txt")}),
                                        Found{DuplicateList{photo, other}}, nullptr);
  fileSystem_->beforeCall(nullptr);

  EXPECT_EQ(result.purged.size(), test.purged);
  EXPECT_EQ(swapped, test.swapBefore != nullptr);
  EXPECT_EQ(holder.end(), test.holderKilled ? SIGKILL : SIGTERM);
  if (test.mastersLeft) {
    SQLite::Database database(path(std::string(kOwnLibrary) + "/database/photos.db"),
                              SQLite::OPEN_READONLY);
    EXPECT_EQ(database.execAndGet("SELECT count(*) FROM RKMaster").getInt64(), *test.mastersLeft);
  }
}

INSTANTIATE_TEST_SUITE_P(
    DuplicateRemoval, PhotosRepairUserTest,
    testing::Values(
        RepairUserCase{"ThePurgersOwnProcess", kRepairPurger, kRepairPurger, false, nullptr, true,
                       false, kRepairPurger, 0},
        RepairUserCase{"AnotherUsersProcessInTheLibrary", kRepairPurger, kRepairVictim, false,
                       nullptr, false, false, kRepairPurger, 0},
        RepairUserCase{"AnotherUsersLibraryInTheHome", kRepairVictim, kRepairVictim, false, nullptr,
                       false, false, kRepairPurger, 1, 1},
        RepairUserCase{"TrustedPurgeOfAnotherUsersLibrary", kRepairVictim, kRepairVictim, false,
                       nullptr, true, true, kRepairPurger, 0},
        RepairUserCase{"TrustedPurgeActingForRoot", kRepairVictim, kRepairVictim, false, nullptr,
                       true, true, 0, 0},
        RepairUserCase{"TrustedPurgeOfALibraryHeldByAnother", kRepairVictim, kRepairPurger, false,
                       nullptr, false, true, 0, 0},
        RepairUserCase{"TrustedPurgeFolderSwappedAsTheRepairReachesTheLibrary", kRepairPurger,
                       kRepairVictim, true, "openFolder", false, true, 0, 1, 1},
        RepairUserCase{"FolderSwappedBeforeTheLibrarysTurn", kRepairPurger, kRepairVictim, true,
                       "removeFound", false, false, kRepairPurger, 1, 1},
        RepairUserCase{"FolderSwappedAsTheRepairReachesTheLibrary", kRepairPurger, kRepairVictim,
                       true, "openFolder", false, false, kRepairPurger, 1, 1}),
    [](const testing::TestParamInfo<RepairUserCase>& info) {
      return std::string(info.param.name);
    });

} // namespace
} // namespace lmr::test
