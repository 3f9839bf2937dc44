/*
 * Checks the folder cleaners built by the per-user factories and the two system cleaners: which
 * folders they cover, what a scan measures and what a purge removes, keeps and gives back. The
 * fixture adds one user with one app container, so the user's cache and log lists start with the
 * container's folder and then the home folder. `userCleaners` pairs each factory with its expected
 * folders in order, and several tests loop over it. Other tests change the running user, build
 * cleaners for root or for an empty name, or purge with requests holding special files, links,
 * other users' folders or redundant keys.
 */
#include "sanitizers/FolderSanitizers.h"

#include "foundation/DirectoryManager.h"
#include "sanitizers/TrashBinSanitizer.h"

#include "SanitizerFixture.h"
#include "support/SocketsFifosAndDevices.h"

#include <filesystem>
#include <functional>

namespace lmr::test {
namespace {

using Maker = std::function<std::unique_ptr<Sanitizer>(std::string_view)>;

// One row per factory: a label for failure messages, the factory, and the folders it is expected
// to produce.
struct UserCleaner {
  const char* name;
  Maker make;
  // The folders for the user "alice" (relative to the root), in order.
  std::vector<std::string> aliceFolders;
};

// Built once on first use and shared by the tests that loop over it. The folder order matters,
// because `dirs` is compared as a vector.
const std::vector<UserCleaner>& userCleaners() {
  static const std::vector<UserCleaner> cleaners{
      {"UserCacheSanitizer",
       UserCacheSanitizer::make,
       {"Users/alice/Library/Containers/com.example.editor/Data/Library/Caches",
        "Users/alice/Library/Caches"}},
      {"UserLogsSanitizer",
       UserLogsSanitizer::make,
       {"Users/alice/Library/Containers/com.example.editor/Data/Library/Logs",
        "Users/alice/Library/Logs"}},
      {"MailDownloadsSanitizer",
       MailDownloadsSanitizer::make,
       {"Users/alice/Library/Mail Downloads"}},
      {"PhotosCacheSanitizer",
       PhotosCacheSanitizer::make,
       {"Users/alice/Pictures/iPod Photo Cache"}},
      {"TrashBinSanitizer", TrashBinSanitizer::make, {"Users/alice/.Trash"}},
      {"TempFilesSanitizer", TempFilesSanitizer::make, {"Users/alice/tmp", "private/tmp"}},
      {"AppsLeftoversSanitizer",
       AppsLeftoversSanitizer::make,
       {"Users/alice/Library/Mail Downloads"}},
  };
  return cleaners;
}

class FolderSanitizersTest : public SanitizerTest {
protected:
  FolderSanitizersTest() {
    sandbox_.addUser("alice");
    sandbox_.addContainer("alice", "com.example.editor");
  }

  // Turns sandbox-relative paths into folder URLs in the same order, ready to compare with a
  // cleaner's `dirs`.
  std::vector<URL> folders(const std::vector<std::string>& relative) const {
    std::vector<URL> urls;
    for (const std::string& path : relative) {
      urls.push_back(sandbox_.folderURL(path));
    }
    return urls;
  }
};

TEST_F(FolderSanitizersTest, AUserCleanerMeasuresThatUsersFoldersWhenTheDaemonRunsAsRoot) {
  for (const UserCleaner& cleaner : userCleaners()) {
    // Each factory must produce a cleaner for a named user, with no extra start or finish action
    // and no preferences attached.
    const auto built = cleaner.make("alice");
    ASSERT_NE(built, nullptr) << cleaner.name;
    EXPECT_EQ(built->dirs, folders(cleaner.aliceFolders)) << cleaner.name;
    EXPECT_FALSE(built->requireAdditionActionOnCleaningStart) << cleaner.name;
    EXPECT_FALSE(built->requireAdditionActionOnCleaningFinish) << cleaner.name;
    EXPECT_FALSE(built->preferences) << cleaner.name;
  }
}

// Root's own folders are those of the home folder "Users/root", as for any other name.
TEST_F(FolderSanitizersTest, AUserCleanerForRootTakesTheUsersFolderOfThatName) {
  // No container was added for root, so the cache and log lists hold only the home-folder entry.
  // The temporary cleaner still adds the shared `private/tmp`.
  const std::pair<Maker, std::vector<std::string>> cases[] = {
      {UserCacheSanitizer::make, {"Users/root/Library/Caches"}},
      {UserLogsSanitizer::make, {"Users/root/Library/Logs"}},
      {MailDownloadsSanitizer::make, {"Users/root/Library/Mail Downloads"}},
      {PhotosCacheSanitizer::make, {"Users/root/Pictures/iPod Photo Cache"}},
      {TrashBinSanitizer::make, {"Users/root/.Trash"}},
      {TempFilesSanitizer::make, {"Users/root/tmp", "private/tmp"}},
      {AppsLeftoversSanitizer::make, {"Users/root/Library/Mail Downloads"}},
  };
  for (const auto& [make, expected] : cases) {
    EXPECT_EQ(make("root")->dirs, folders(expected));
  }
}

// Not as root, the user-domain folders are the running user's own, whatever name is passed.
TEST_F(FolderSanitizersTest, RunByAUserTheCleanersTakeThatUsersOwnFolders) {
  sandbox_.addUser("bob");
  // Once running as another user, the name passed to the factory is ignored and that user's home
  // folders are used.
  runAs("bob");
  EXPECT_EQ(UserCacheSanitizer::make("alice")->dirs, folders({"Users/bob/Library/Caches"}));
  EXPECT_EQ(TrashBinSanitizer::make("alice")->dirs, folders({"Users/bob/.Trash"}));
  EXPECT_EQ(PhotosCacheSanitizer::make("alice")->dirs,
            folders({"Users/bob/Pictures/iPod Photo Cache"}));
}

TEST_F(FolderSanitizersTest, ThereIsNoUserCleanerForTheEmptyName) {
  for (const UserCleaner& cleaner : userCleaners()) {
    // Every factory returns null for an empty user name.
    EXPECT_EQ(cleaner.make(""), nullptr) << cleaner.name;
  }
}

TEST_F(FolderSanitizersTest, TheSystemCleanersTakeTheCataloguesLists) {
  sandbox_.writeFileOfSize("Library/Caches/com.apple.thing/db", 12);
  sandbox_.writeFileOfSize("var/log/install.log", 30);
  sandbox_.writeFileOfSize("private/var/folders/zz/T/item", 4);
  SystemCacheSanitizer caches(DirectoryManager::systemCache());
  SystemLogsSanitizer logs(DirectoryManager::systemLogs());

  EXPECT_EQ(caches.dirs, folders({"Library/Caches"}));
  // The log cleaner covers three folders, but the scan reports only the two that hold a file; the
  // third, with nothing written, has no entry.
  EXPECT_EQ(logs.dirs, folders({"var/log", "private/var/folders", "Library/logs"}));
  EXPECT_EQ(caches.scan().found, sizes({{sandbox_.path("Library/Caches"), 12}}));
  EXPECT_EQ(logs.scan().found,
            sizes({{sandbox_.path("var/log"), 30}, {sandbox_.path("private/var/folders"), 4}}));
}

TEST_F(FolderSanitizersTest, EachUserCleanerEmptiesItsFoldersAndKeepsThem) {
  for (const UserCleaner& cleaner : userCleaners()) {
    const auto built = cleaner.make("alice");
    // A fresh cleaner is built per row; the Trash minimum is set to zero so the small test files
    // are enough to clean.
    built->preferences = LMRPreferences(); // the Trash gate reads it
    built->preferences->minTrashSizeToClean = 0;
    SizeDictionary what;
    for (const std::string& folder : cleaner.aliceFolders) {
      // Each folder gets a 3-byte file and a 5-byte file under a hidden nested folder, so 8 bytes
      // per folder: 16 for the cache cleaner with its two folders.
      sandbox_.writeFileOfSize(folder + "/item", 3);
      sandbox_.writeFileOfSize(folder + "/.hidden/deep/file", 5);
      // The requested size of 0 is not what gets freed; the purge measures what it removes.
      what[sandbox_.path(folder)] = 0;
    }

    EXPECT_EQ(built->scan().total, 8u * cleaner.aliceFolders.size()) << cleaner.name;
    const auto result = built->purge(what, Found{built->scan().found}, nullptr);

    EXPECT_EQ(result.freed, 8u * cleaner.aliceFolders.size()) << cleaner.name;
    for (const std::string& folder : cleaner.aliceFolders) {
      // The folder itself stays, while its visible and hidden contents are gone.
      EXPECT_TRUE(sandbox_.exists(folder)) << cleaner.name;
      EXPECT_FALSE(sandbox_.exists(folder + "/item")) << cleaner.name;
      EXPECT_FALSE(sandbox_.exists(folder + "/.hidden")) << cleaner.name;
    }
  }
}

// The global temporary folder is reached through the link "tmp" -> "private/tmp".
TEST_F(FolderSanitizersTest, TheGlobalTemporaryFolderMayBeChosenThroughItsLink) {
  sandbox_.writeFileOfSize("private/tmp/session.sock", 9);
  const auto cleaner = TempFilesSanitizer::make("alice");
  // The request names the link `tmp`, yet the 9 bytes under `private/tmp` are freed and the link
  // itself stays.
  const auto result = cleaner->purge(sizes({{sandbox_.path("tmp"), 0}}), Found{}, nullptr);
  EXPECT_EQ(result.freed, 9u);
  EXPECT_FALSE(sandbox_.exists("private/tmp/session.sock"));
  EXPECT_TRUE(sandbox_.exists("tmp"));
}

// The shared temporary folder holds the sockets of the desktop's X server and of tmux and
// ssh-agent sessions: emptying it leaves them, and the folders they are in, where they are.
TEST_F(FolderSanitizersTest, EmptyingTheTemporaryFoldersLeavesSocketsFifosAndDeviceNodes) {
  sandbox_.writeFileOfSize("private/tmp/build.o", 100);
  sandbox_.writeFileOfSize("private/tmp/.X11-unix/.stale", 7);
  sandbox_.writeFileOfSize("private/tmp/tmux-501/old/log", 20);
  sandbox_.writeFileOfSize("private/tmp/ssh-x1/agent.note", 3);
  sandbox_.writeFileOfSize("Users/alice/tmp/t/u/v.tmp", 50);
  // The returned descriptors keep both sockets listening for the whole test.
  const platform::UniqueFd x11 = listeningSocketAt(sandbox_.path("private/tmp/.X11-unix/X0"));
  const platform::UniqueFd tmux = listeningSocketAt(sandbox_.path("private/tmp/tmux-501/default"));
  makeFifo(sandbox_.path("private/tmp/ssh-x1/pipe"));
  makeFifo(sandbox_.path("Users/alice/tmp/t/fifo"));
  // Device nodes may not be creatable here, so they are only expected among the kept entries when
  // this succeeds.
  const bool devices = makeDeviceNodes(sandbox_.path("private/tmp/node"));
  std::vector<std::string> kept{"private/tmp/.X11-unix/X0", "private/tmp/tmux-501/default",
                                "private/tmp/ssh-x1/pipe", "Users/alice/tmp/t/fifo"};
  if (devices) {
    kept.insert(kept.end(), {"private/tmp/node-char", "private/tmp/node-block"});
  }
  const auto cleaner = TempFilesSanitizer::make("alice");
  // 100 + 7 + 20 + 3 = 130 bytes under `private/tmp` plus 50 under the user's tmp gives 180; the
  // special files add nothing.
  EXPECT_EQ(cleaner->scan().total, 180u);
  const auto log = captureLog();

  const auto result = cleaner->purge(
      sizes({{sandbox_.path("private/tmp"), 0}, {sandbox_.path("Users/alice/tmp"), 0}}),
      Found{cleaner->scan().found}, nullptr);

  EXPECT_EQ(result.freed, 180u);
  // Per folder: 130 for the shared folder and 50 for the user's.
  EXPECT_EQ(*result.freedPerFolder(),
            sizes({{sandbox_.path("private/tmp"), 130}, {sandbox_.path("Users/alice/tmp"), 50}}));
  for (const std::string& each : kept) {
    const auto type = std::filesystem::symlink_status(sandbox_.path(each)).type();
    EXPECT_TRUE(
        type == std::filesystem::file_type::socket || type == std::filesystem::file_type::fifo ||
        type == std::filesystem::file_type::character || type == std::filesystem::file_type::block)
        << each;
  }
  for (const char* gone :
       {"private/tmp/build.o", "private/tmp/.X11-unix/.stale", "private/tmp/tmux-501/old",
        "private/tmp/ssh-x1/agent.note", "Users/alice/tmp/t/u"}) {
    EXPECT_FALSE(sandbox_.exists(gone)) << gone;
  }
  EXPECT_EQ(log->count(" could not remove item "), 0u);
  // The folder that holds the X socket is logged as kept, with its count of one special entry.
  EXPECT_TRUE(log->contains(
      " kept item at: " + sandbox_.folderURL("private/tmp/.X11-unix").absoluteString() +
      ", sockets, FIFOs or device nodes: 1"));
  // A rescan finds nothing left to free, so the kept special files are not counted as size.
  EXPECT_EQ(cleaner->scan().total, 0u);
}

TEST_F(FolderSanitizersTest, MailAndLeftoversShareTheirFoldersAndTheSecondPurgeFreesNothing) {
  sandbox_.writeFileOfSize("Users/alice/Library/Mail Downloads/invoice.pdf", 64);
  const auto mail = MailDownloadsSanitizer::make("alice");
  const auto leftovers = AppsLeftoversSanitizer::make("alice");
  // Both factories cover the same folder, so their scans match.
  EXPECT_EQ(mail->scan().found, leftovers->scan().found);

  const std::string folder = sandbox_.path("Users/alice/Library/Mail Downloads");
  EXPECT_EQ(mail->purge(sizes({{folder, 64}}), Found{}, nullptr).freed, 64u);
  // The second cleaner still asks for 64 bytes, but the folder is already empty: it frees 0 and
  // lists the folder with 0.
  const auto second = leftovers->purge(sizes({{folder, 64}}), Found{}, nullptr);
  EXPECT_EQ(second.freed, 0u);
  EXPECT_EQ(*second.freedPerFolder(), sizes({{folder, 0}}));
}

// Another user's folder, or the cleaner's folder for another user, is not this cleaner's.
TEST_F(FolderSanitizersTest, AUserCleanerRefusesAnotherUsersFolder) {
  sandbox_.addUser("bob");
  sandbox_.writeFileOfSize("Users/bob/Library/Caches/keep", 5);
  const auto cleaner = UserCacheSanitizer::make("alice");
  // The other user's cache folder is not one of this cleaner's folders: nothing is freed, the file
  // stays, and no folder is listed.
  const auto result =
      cleaner->purge(sizes({{sandbox_.path("Users/bob/Library/Caches"), 0}}), Found{}, nullptr);
  EXPECT_EQ(result.freed, 0u);
  EXPECT_TRUE(sandbox_.exists("Users/bob/Library/Caches/keep"));
  EXPECT_EQ(*result.freedPerFolder(), sizes({}));
}

// What a purge gives back (and a purge run stores) names the folders emptied, as the scan names
// them, however many keys the request held: keys of nothing, of other folders or spelt another
// way add no entry.
TEST_F(FolderSanitizersTest, APurgeGivesBackOnlyTheFoldersItEmptied) {
  sandbox_.writeFileOfSize("Users/alice/Library/Caches/cache.db", 40);
  const std::string caches = sandbox_.path("Users/alice/Library/Caches");
  const auto cleaner = UserCacheSanitizer::make("alice");
  // The folder appears twice, once with a trailing slash, beside 100 keys that match nothing. The
  // result still holds one entry of 40 bytes, under the spelling the scan uses.
  SizeDictionary what{{caches + "/", 0}, {caches, 0}};
  for (int key = 0; key < 100; ++key) {
    what.emplace("/never/found/" + std::to_string(key), 0);
  }
  const auto result = cleaner->purge(what, Found{}, nullptr);
  EXPECT_EQ(result.freed, 40u);
  EXPECT_EQ(*result.freedPerFolder(), sizes({{caches, 40}}));
}

} // namespace
} // namespace lmr::test
