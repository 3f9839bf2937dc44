/*
 * Drives Sanitizer::purge against two sandbox roots: Library/Caches, holding 116 bytes (10 + 1 +
 * 100 + 5), and var/log, holding 7. The tests check the freed total, the per-folder map, what
 * stays on disk and the log lines. Every test goes through the purge helper, which hands the
 * cleaner a no-op work item. The unlinkat defined here replaces the C library's for the whole test
 * program. A test can install afterEachUnlinkOfPurgeTest to change a folder right after each
 * successful unlink the purge makes, and must clear it afterwards.
 */
#include "sanitizers/Sanitizer.h"

#include "SanitizerFixture.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace {
// Where a test acts right after an unlinkat of this program that succeeded (the purges' among
// them), given its folder and name.
std::function<void(int, const char*)> afterEachUnlinkOfPurgeTest;
} // namespace

// Every unlinkat of this test program comes here, and does what the C library's does.
extern "C" int unlinkat(int folder, const char* name, int flags) noexcept {
  // Going straight to the system call, not to the library's unlinkat, keeps this definition from
  // calling itself. On failure syscall returns -1 and sets errno, which is what callers of
  // unlinkat expect.
  const long unlinked = syscall(SYS_unlinkat, folder, name, flags);
  // The hook runs only after a removal that took effect, and only while a test has one installed,
  // so failed unlinks reach no test code.
  if (unlinked == 0 && afterEachUnlinkOfPurgeTest) {
    afterEachUnlinkOfPurgeTest(folder, name);
  }
  return static_cast<int>(unlinked);
}

namespace lmr::test {
namespace {

class SanitizerPurgeTest : public SanitizerTest {
protected:
  // Every test starts from these five files, so each freed figure below is a sum of their sizes.
  SanitizerPurgeTest() {
    sandbox_.writeFileOfSize("Library/Caches/file", 10);
    sandbox_.writeFileOfSize("Library/Caches/.hidden", 1);
    sandbox_.writeFileOfSize("Library/Caches/com.example/a/b/deep", 100);
    sandbox_.writeFileOfSize("Library/Caches/com.example/top", 5);
    sandbox_.writeFileOfSize("var/log/system.log", 7);
  }

  std::string caches() const { return sandbox_.path("Library/Caches"); }
  std::string logs() const { return sandbox_.path("var/log"); }

  PurgeResult purge(Sanitizer& cleaner, const SizeDictionary& what, const Found& found = Found{}) {
    return cleaner.purge(what, found, dispatch::WorkItem::make([] {}));
  }

  // The two roots. The refusal tests show that a key is accepted only when it names one of these
  // folders, not a child, a parent or a link to another folder.
  Sanitizer cleaner_{{sandbox_.folderURL("Library/Caches"), sandbox_.folderURL("var/log")}};
};

TEST_F(SanitizerPurgeTest, EmptiesTheChosenFoldersAndKeepsThem) {
  // The value under a key is not a size to match. Here 1 still frees all 116 bytes, and the folder
  // itself stays while only its contents go.
  const auto result = purge(cleaner_, sizes({{caches(), 1}}));

  EXPECT_EQ(result.freed, 116u);
  ASSERT_EQ(result.purged.size(), 1u);
  ASSERT_NE(result.freedPerFolder(), nullptr);
  EXPECT_EQ(*result.freedPerFolder(), sizes({{caches(), 116}}));
  EXPECT_TRUE(std::filesystem::is_empty(caches()));
  EXPECT_TRUE(sandbox_.exists("var/log/system.log")) << "a folder nobody chose is left alone";
}

// Each folder emptied gets one entry under its own path; the values do not matter.
TEST_F(SanitizerPurgeTest, EachFolderEmptiedGetsAnEntryAndTheValuesDoNotMatter) {
  // The trailing slash still lands on the caches entry. The values 0 and 999999 both free the full
  // 116 and 7, so 123 in all.
  const auto result = purge(cleaner_, sizes({{caches() + "/", 0}, {logs(), 999999}}));
  EXPECT_EQ(result.freed, 123u);
  EXPECT_EQ(*result.freedPerFolder(), sizes({{caches(), 116}, {logs(), 7}}));
}

TEST_F(SanitizerPurgeTest, NothingChosenOrFoundOfAnotherKindRemovesNothing) {
  // Each call must still yield exactly one purged record and a non-null, empty per-folder map.
  const auto removesNothing = [&](const SizeDictionary& what, const Found& found) {
    const auto result = purge(cleaner_, what, found);
    EXPECT_EQ(result.freed, 0u);
    ASSERT_EQ(result.purged.size(), 1u);
    const auto* perFolder = result.freedPerFolder();
    ASSERT_NE(perFolder, nullptr);
    EXPECT_TRUE(perFolder->empty());
  };
  removesNothing(SizeDictionary{}, Found{});
  // A Found holding a file list or a duplicate list frees nothing here, even with the caches key
  // chosen.
  removesNothing(sizes({{caches(), 1}}), Found{FileList{}});
  removesNothing(sizes({{caches(), 1}}), Found{DuplicateList{}});
  EXPECT_TRUE(sandbox_.exists("Library/Caches/file"));
}

// A client could otherwise empty any folder as root.
TEST_F(SanitizerPurgeTest, AKeyThatIsNotOneOfTheCleanersFoldersIsRefused) {
  const auto log = captureLog();
  sandbox_.writeFileOfSize("Library/Preferences/important.plist", 50);
  sandbox_.makeSymlink(sandbox_.path("Library/Preferences"), "Library/prefsLink");
  const std::string keys[] = {
      sandbox_.path("Library/Preferences"),
      caches() + "/com.example",          // inside a root, not a root
      caches() + "/../Preferences",       // leaves the root by name
      sandbox_.path("Library/prefsLink"), // a link to another folder
      sandbox_.path("Library"),           // above a root
      "Library/Caches",                   // not absolute
      "",
  };
  // Each key is purged on its own, so an accepted key cannot mask another key's refusal.
  for (const std::string& key : keys) {
    const auto result = purge(cleaner_, sizes({{key, 1}}));
    EXPECT_EQ(result.freed, 0u) << key;
    const auto* perFolder = result.freedPerFolder();
    ASSERT_NE(perFolder, nullptr) << key;
    EXPECT_TRUE(perFolder->empty()) << key;
  }
  EXPECT_TRUE(sandbox_.exists("Library/Preferences/important.plist"));
  EXPECT_TRUE(sandbox_.exists("Library/Caches/com.example/top"));
  EXPECT_TRUE(sandbox_.exists("Library/Caches/file"));
  // No removal at all reached the fake file system, so every key was refused before any file was
  // touched.
  EXPECT_TRUE(fileSystem_->removals().empty());
  EXPECT_TRUE(log->contains("Not a folder of this cleaner, left alone: \"" +
                            sandbox_.path("Library/Preferences") + "\""));
}

TEST_F(SanitizerPurgeTest, AKeySpelledDifferentlyButNamingARootIsAccepted) {
  // Library/./Caches/x/.. is accepted as the caches root, even though no x exists under Caches.
  const auto result = purge(cleaner_, sizes({{sandbox_.path("Library/./Caches/x/.."), 1}}));
  EXPECT_EQ(result.freed, 116u);
  EXPECT_TRUE(std::filesystem::is_empty(caches()));
}

TEST_F(SanitizerPurgeTest, ARootThatDoesNotExistFreesNothing) {
  Sanitizer cleaner({sandbox_.folderURL("Library/Missing")});
  const auto log = captureLog();
  const auto result = purge(cleaner, sizes({{sandbox_.path("Library/Missing"), 1}}));
  // A missing root still gets an entry, with 0, and its purge is still logged.
  EXPECT_EQ(*result.freedPerFolder(), sizes({{sandbox_.path("Library/Missing"), 0}}));
  EXPECT_TRUE(log->contains("Purge directory: " + sandbox_.path("Library/Missing")));
}

TEST_F(SanitizerPurgeTest, ALinkInsideTheFolderGoesAsALinkAndItsTargetIsUntouched) {
  sandbox_.writeFileOfSize("private/var/folders/precious/data", 4000);
  sandbox_.writeFileOfSize("private/var/folders/single", 300);
  sandbox_.makeSymlink(sandbox_.path("private/var/folders/precious"), "Library/Caches/dirLink");
  sandbox_.makeSymlink(sandbox_.path("private/var/folders/single"), "Library/Caches/fileLink");
  // A link deeper down, inside a child folder that goes.
  sandbox_.makeSymlink(sandbox_.path("private/var/folders/precious"),
                       "Library/Caches/com.example/a/innerLink");

  // The two links and the inner link go along with their folders, yet freed stays 116. The 4000
  // and 300 bytes behind them are neither counted nor removed.
  const auto result = purge(cleaner_, sizes({{caches(), 1}}));

  EXPECT_EQ(result.freed, 116u) << "links count nothing";
  EXPECT_TRUE(std::filesystem::is_empty(caches()));
  EXPECT_TRUE(sandbox_.exists("private/var/folders/precious/data"));
  EXPECT_EQ(std::filesystem::file_size(sandbox_.path("private/var/folders/single")), 300u);
}

// The link is made between the scan and the purge: the cleaner meets it where a folder was.
TEST_F(SanitizerPurgeTest, AChildFolderSwappedForALinkIsRemovedAsTheLink) {
  sandbox_.writeFileOfSize("private/var/folders/precious/data", 4000);
  std::filesystem::remove_all(sandbox_.path("Library/Caches/com.example"));
  // com.example becomes a link to a folder holding 4000 bytes. The purge must unlink it and leave
  // its target's contents.
  sandbox_.makeSymlink(sandbox_.path("private/var/folders/precious"), "Library/Caches/com.example");

  purge(cleaner_, sizes({{caches(), 1}}));

  EXPECT_FALSE(sandbox_.exists("Library/Caches/com.example"));
  EXPECT_TRUE(sandbox_.exists("private/var/folders/precious/data"));
}

TEST_F(SanitizerPurgeTest, AChildThatCannotBeRemovedIsLoggedNotCountedAndThePurgeGoesOn) {
  const auto log = captureLog();
  const URL stuck = sandbox_.folderURL("Library/Caches/com.example");
  // Removing com.example fails, so its 105 bytes (100 + 5) stay out of the count. Caches frees 11
  // (10 + 1) and var/log its 7, so 18 in all.
  fileSystem_->failRemoval(stuck.path());

  const auto result = purge(cleaner_, sizes({{caches(), 1}, {logs(), 1}}));

  EXPECT_EQ(result.freed, 11u + 7);
  EXPECT_EQ(*result.freedPerFolder(), sizes({{caches(), 11}, {logs(), 7}}));
  EXPECT_TRUE(sandbox_.exists("Library/Caches/com.example/a/b/deep"));
  EXPECT_FALSE(sandbox_.exists("Library/Caches/file"));
  EXPECT_FALSE(sandbox_.exists("var/log/system.log"));
  const std::string prefix = std::string("\"sanitizer:").append(cleaner_.description());
  // The failure is logged once, for the folder alone, and not for each file left under it.
  EXPECT_EQ(log->count(prefix + " could not remove item removed item at: " +
                       stuck.absoluteString() + ", error:"),
            1u);
  EXPECT_TRUE(log->contains(
      std::string("\"").append(FakeFileSystem::permissionDenied().message()).append("\"")));
  EXPECT_TRUE(log->contains(
      prefix + " removed item at: " + sandbox_.fileURL("Library/Caches/file").absoluteString()));
}

// A program writes into its folder while the purge empties it: the folder, read a bounded number
// of times, stays with what arrived after the last read, and what went before is freed all the
// same.
TEST_F(SanitizerPurgeTest, AChildFolderFedWhileItIsEmptiedStaysAndWhatWentIsCounted) {
  for (int index = 0; index < 10; ++index) {
    sandbox_.writeFileOfSize("Library/Caches/job/file-" + std::to_string(index), 100);
  }
  // Ten files of 100 bytes, plus an empty arrival-0, in the child folder job.
  sandbox_.writeFileOfSize("Library/Caches/job/arrival-0", 0);
  int arrivals = 0;
  // Each time an arrival file is unlinked, the next-numbered one is created in the same folder. So
  // job is never empty when the cleaner tries to remove it.
  afterEachUnlinkOfPurgeTest = [&](int folder, const char* name) {
    if (std::strncmp(name, "arrival-", 8) == 0) {
      const std::string next = "arrival-" + std::to_string(++arrivals);
      close(openat(folder, next.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
  };
  const auto log = captureLog();

  const auto result = purge(cleaner_, sizes({{caches(), 1}}));
  // Cleared before the expectations, since the global hook would otherwise outlive the locals it
  // captures.
  afterEachUnlinkOfPurgeTest = {};

  // The usual 116, plus the 1000 of the ten job files. The arrivals are empty and add nothing.
  EXPECT_EQ(result.freed, 116u + 1000);
  EXPECT_EQ(*result.freedPerFolder(), sizes({{caches(), 116 + 1000}}));
  // The last arrival created is still on disk, which shows the cleaner stopped rereading job after
  // a bounded number of passes.
  EXPECT_TRUE(sandbox_.exists("Library/Caches/job/arrival-" + std::to_string(arrivals)));
  EXPECT_FALSE(sandbox_.exists("Library/Caches/job/file-0"));
  const std::string prefix = std::string("\"sanitizer:").append(cleaner_.description());
  EXPECT_EQ(log->count(prefix + " could not remove item removed item at: " +
                       sandbox_.folderURL("Library/Caches/job").absoluteString() + ", error:"),
            1u);
  // The error reported for job is the folder-not-empty one.
  EXPECT_TRUE(log->contains(std::make_error_code(std::errc::directory_not_empty).message()));
}

TEST_F(SanitizerPurgeTest, AChildThatCannotBeMeasuredStays) {
  // Measuring file fails, so it is neither counted nor removed: 116 - 10 = 106.
  fileSystem_->failSize(sandbox_.path("Library/Caches/file"));
  const auto result = purge(cleaner_, sizes({{caches(), 1}}));
  EXPECT_EQ(result.freed, 106u);
  EXPECT_TRUE(sandbox_.exists("Library/Caches/file"));
  EXPECT_FALSE(sandbox_.exists("Library/Caches/com.example"));
}

TEST_F(SanitizerPurgeTest, TheOpeningLinesNameWhatWasAskedAndWhatWasFound) {
  const auto log = captureLog();
  // The request asks 3 for var/log while the scan found 7. Both figures appear in the opening
  // lines, and the found map's quotes are escaped.
  purge(cleaner_, sizes({{logs(), 3}}), Found{sizes({{logs(), 7}})});
  EXPECT_TRUE(log->contains("Directories to purge: [\"" + logs() + "\": 3]"));
  EXPECT_TRUE(log->contains("existing directories: [\\\"" + logs() + "\\\": 7]"));
  EXPECT_TRUE(log->contains("--> remove " + logs()));
}

// A client may name up to the request cap of keys that are no folder of the cleaner: each is
// matched by its text, not resolved on disk, and they cost the log a few lines, not one each.
TEST_F(SanitizerPurgeTest, ManyKeysOfNoFolderCostNeitherResolutionsNorALogLineEach) {
  const auto log = captureLog();
  SizeDictionary what = sizes({{caches(), 1}});
  // A hundred keys under com.example, none of them a root, alongside the real caches key.
  for (int index = 0; index < 100; ++index) {
    what[caches() + "/com.example/never-found-" + std::to_string(index) + "/entry.db"] = 0;
  }
  const int resolutionsBefore = fileSystem_->resolutions();

  const auto result = purge(cleaner_, what);

  EXPECT_EQ(result.freed, 116u);
  EXPECT_EQ(*result.freedPerFolder(), sizes({{caches(), 116}}));
  // The two folders, each once; none of the keys.
  EXPECT_LE(fileSystem_->resolutions() - resolutionsBefore, 2);
  // Eight refusals are logged by name and the other 92 are folded into one count line, 8 + 92 =
  // 100.
  EXPECT_EQ(log->count("Not a folder of this cleaner, left alone: "), 8u);
  EXPECT_TRUE(log->contains("92 more keys not of this cleaner, left alone"));
  EXPECT_TRUE(log->contains("... and ")) << "the keys past a logged text's length are counted";
  std::size_t logged = 0;
  for (const std::string& line : log->lines()) {
    logged += line.size();
  }
  // The whole log stays under 16 KiB, however many refused keys there are.
  EXPECT_LT(logged, 16u * 1024);
}

TEST_F(SanitizerPurgeTest, PurgeDetailsEmptiesOnlyTheCleanersOwnFolders) {
  sandbox_.writeFileOfSize("Library/Preferences/important.plist", 50);
  // The one-argument purge returns only the freed bytes: 7 from var/log. The Preferences key frees
  // nothing.
  const auto freed =
      cleaner_.purge(sizes({{logs(), 0}, {sandbox_.path("Library/Preferences"), 0}}));
  EXPECT_EQ(freed, 7u);
  EXPECT_FALSE(sandbox_.exists("var/log/system.log"));
  EXPECT_TRUE(sandbox_.exists("Library/Preferences/important.plist"));
}

// A user who owns a folder on the way to a root could point it anywhere between scan and purge.
TEST_F(SanitizerPurgeTest, ARootReachedThroughAnotherUsersLinkIsNotEmptied) {
  // Handing the link to another uid needs root, so the test is skipped otherwise.
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a link to another user needs root";
  }
  sandbox_.addUser("mallory");
  sandbox_.writeFileOfSize("System/Library/Caches/system.cache", 70);
  std::filesystem::remove_all(sandbox_.path("Users/mallory/Library"));
  // mallory's Library becomes a link into System/Library, and the link and the home go to uid 501,
  // group 20. So the path to the root runs through a folder another user controls.
  sandbox_.makeSymlink(sandbox_.path("System/Library"), "Users/mallory/Library");
  ASSERT_EQ(lchown(sandbox_.path("Users/mallory/Library").c_str(), 501, 20), 0);
  ASSERT_EQ(chown(sandbox_.path("Users/mallory").c_str(), 501, 20), 0);
  Sanitizer cleaner({sandbox_.folderURL("Users/mallory/Library/Caches")});

  // The scan already measures nothing through that link, and the purge then frees nothing. The 70
  // bytes under System stay.
  EXPECT_EQ(cleaner.scan().total, 0u);
  const auto result = purge(cleaner, sizes({{sandbox_.path("Users/mallory/Library/Caches"), 1}}));

  EXPECT_EQ(result.freed, 0u);
  EXPECT_TRUE(sandbox_.exists("System/Library/Caches/system.cache"));
}

} // namespace
} // namespace lmr::test
