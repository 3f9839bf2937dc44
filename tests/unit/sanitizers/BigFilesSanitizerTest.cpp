/*
 * Tests of the big-files cleaner: its search of the first folder for files above a minimum size
 * and not used for a chosen number of days, the bounds on how many files it keeps, cancellation
 * before or during either walk, and a purge limited to files the scan found. The metadata fake
 * supplies each file's last-used date; the file-system fake counts walk entries, removals and
 * moves to the Trash. Purge tests scan once in their fixture's constructor and pass that found
 * list back together with keys naming files.
 */
#include "sanitizers/BigFilesSanitizer.h"
#include "FileSearchFixture.h"
#include "dispatch/WorkItem.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace lmr::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// Seconds in a day, 24 × 3600.
constexpr double kDay = 86'400;

// The cleaner over the search folder, with preferences that make 1000 bytes big and ask for
// files not opened for 60 days.
class BigFilesSanitizerTest : public FileSearchTest {
protected:
  // A minimum of 1000 bytes that a file must exceed: the test below expects a 1000-byte file to be
  // left out.
  BigFilesSanitizerTest() {
    LMRPreferences preferences;
    preferences.bigFilesMinSize = 1000;
    preferences.bigFilesLastOpenMoreThan = FileLastOpenInterval::daysAgo60;
    cleaner_->preferences = preferences;
  }

  // A file of the search folder last used that many days ago.
  void writeOldFile(const std::string& relative, double daysAgo, std::uint64_t size = 5000) {
    writeFile(relative, size);
    platform::MetadataItem item;
    // Seconds since 1970, minus the age in seconds; 61 days back is 5,270,400 seconds before now.
    item.lastUsedDate = Date::now().timeIntervalSince1970 - daysAgo * kDay;
    metadata_->setItem(rootPath(relative), item);
  }

  std::set<std::string> scannedPaths(const Findings<FileList>& findings) const {
    std::set<std::string> paths;
    for (const auto& file : findings.found) {
      // Drops the root path and the slash after it.
      paths.insert(file->fileURL.path().substr(root().size() + 1));
    }
    return paths;
  }

  // Two folders; a test below shows that only the first one is searched.
  std::unique_ptr<BigFilesSanitizer> cleaner_ = std::make_unique<BigFilesSanitizer>(
      std::vector<URL>{sandbox_.folderURL(kRoot), sandbox_.folderURL("Users/alice/Other")});
};

// 61 days is past the 60-day setting and 59 is not; the old 1000-byte file fails the size test.
TEST_F(BigFilesSanitizerTest, FindsBigFilesNotOpenedForTheChosenDays) {
  writeOldFile("old.mov", 61);
  writeOldFile("recent.mov", 59);
  writeOldFile("old-small.mov", 61, 1000);

  const Findings<FileList> findings = cleaner_->bigFiles(nullptr);

  EXPECT_EQ(scannedPaths(findings), std::set<std::string>{"old.mov"});
  EXPECT_EQ(findings.total, 5000u);
}

// All three paths have the same length, so pathBytes × n is the path bytes of any n of them.
TEST_F(BigFilesSanitizerTest, WithBoundsTheFilesKeptAreCutAndWhatIsLeftOutIsLogged) {
  for (const char* name : {"old1.mov", "old2.mov", "old3.mov"}) {
    writeOldFile(name, 61);
  }
  const std::size_t pathBytes = rootPath("old1.mov").size();
  struct {
    std::optional<ScanBounds> bounds;
    std::size_t found;
  } const cases[] = {
      {std::nullopt, 3},
      {ScanBounds{{100, 100 * pathBytes}, {2, 100 * pathBytes}, nullptr}, 2},
      {ScanBounds{{100, 100 * pathBytes}, {100, pathBytes}, nullptr}, 1},
  };
  for (const auto& bounded : cases) {
    const auto log = captureLog();
    cleaner_->scanBounds = bounded.bounds;

    const Findings<FileList> findings = cleaner_->bigFiles(nullptr);

    EXPECT_EQ(findings.found.size(), bounded.found);
    EXPECT_EQ(findings.total, bounded.found * 5000);
    const std::size_t leftOut = 3 - bounded.found;
    // One line names the count and path bytes left out, e.g. 2 files and 2 × pathBytes in the
    // third case.
    EXPECT_EQ(log->count("BigFiles search left out: " + std::to_string(leftOut) + " files, " +
                         std::to_string(leftOut * pathBytes) + " bytes of paths ("),
              leftOut > 0 ? 1u : 0u);
    // No "left out" line at all when everything is kept.
    EXPECT_EQ(log->contains("left out"), leftOut > 0);
  }
}

TEST_F(BigFilesSanitizerTest, FindsOnlyTheChosenKindsInTheFirstFolderOnly) {
  writeOldFile("film.mov", 61);
  writeOldFile("song.mp3", 61);
  sandbox_.writeFileOfSize("Users/alice/Other/film.mov", 5000);
  cleaner_->preferences->bigFilesSearchKinds = {FileType::movies};

  const Findings<FileList> findings = cleaner_->bigFiles(nullptr);

  EXPECT_EQ(scannedPaths(findings), std::set<std::string>{"film.mov"});
}

TEST_F(BigFilesSanitizerTest, AFileWithoutMetadataCountsAsOpenedNow) {
  writeFile("unindexed.mov", 5000);
  // No metadata item: the file counts as opened now and so is not old.
  metadata_->setItem(rootPath("unindexed.mov"), std::nullopt);

  EXPECT_THAT(cleaner_->bigFiles(nullptr).found, IsEmpty());
}

// Without preferences, not one metadata query is made; with no folders, nothing is found.
TEST_F(BigFilesSanitizerTest, WithoutPreferencesOrFoldersNothingIsSearched) {
  writeOldFile("old.mov", 61);
  cleaner_->preferences.reset();
  EXPECT_THAT(cleaner_->bigFiles(nullptr).found, IsEmpty());
  EXPECT_EQ(metadata_->queryCount(), 0);

  BigFilesSanitizer without(std::vector<URL>{});
  without.preferences = LMRPreferences();
  EXPECT_THAT(without.bigFiles(nullptr).found, IsEmpty());
}

TEST_F(BigFilesSanitizerTest, AMissingRootIsLoggedAndFindsNothing) {
  const auto log = captureLog();
  BigFilesSanitizer missing({sandbox_.folderURL("Users/alice/Nothing")});
  missing.preferences = cleaner_->preferences;

  const Findings<FileList> findings = missing.bigFiles(nullptr);

  EXPECT_EQ(findings.total, 0u);
  EXPECT_THAT(findings.found, IsEmpty());
  EXPECT_TRUE(log->contains("found bigFiles at dir "));
  // The folder error's code appears in the log.
  EXPECT_TRUE(log->contains("Code=4"));
}

TEST_F(BigFilesSanitizerTest, ACancelledScanFindsNothingAndReturns) {
  // Twenty folders, so a search that ignored the cancel would have files to find.
  for (int folder = 0; folder < 20; ++folder) {
    writeOldFile(std::string("f").append(std::to_string(folder)).append("/old.mov"), 61);
  }
  auto workItem = dispatch::WorkItem::make([] {});
  workItem->cancel();

  const Findings<FileList> findings = cleaner_->bigFiles(workItem);

  EXPECT_EQ(findings.total, 0u);
  EXPECT_THAT(findings.found, IsEmpty());
}

// A scan cancelled during one of the search's two walks: the counting of the entries (names
// only) or the search itself (each entry examined).
struct CancelDuringCase {
  // Used as the suffix of the test's name.
  const char* name;
  // Which walk triggers the cancel.
  platform::WalkDetail walk;
};

class BigFilesCancelDuring : public BigFilesSanitizerTest,
                             public testing::WithParamInterface<CancelDuringCase> {};

// One folder of 600 entries is walked by one thread, so the entries met after the cancel are
// exactly those the search let through.
TEST_P(BigFilesCancelDuring, TheWalkStopsAtTheNextEntry) {
  for (int file = 0; file < 600; ++file) {
    writeOldFile(std::string("f").append(std::to_string(file)).append(".mov"), 61);
  }
  auto workItem = dispatch::WorkItem::make([] {});
  // A running count of entries over both walks, a count of the chosen walk's entries, and the
  // overall entry index at the cancel, kept at -1 until the cancel happens.
  std::atomic<long> entries{0};
  std::atomic<long> entriesOfTheWalk{0};
  std::atomic<long> entriesAtTheCancel{-1};
  fileSystem_->onWalkEntry([&](platform::WalkDetail walk) {
    const long entry = ++entries;
    // Cancels at the tenth entry of the chosen walk only.
    if (walk == GetParam().walk && ++entriesOfTheWalk == 10) {
      workItem->cancel();
      entriesAtTheCancel = entry;
    }
  });

  const Findings<FileList> findings = cleaner_->bigFiles(workItem);

  // Fails if the chosen walk never reached ten entries.
  ASSERT_GE(entriesAtTheCancel.load(), 0);
  // At most one more entry may be met after the cancel.
  EXPECT_LE(entries.load() - entriesAtTheCancel.load(), 1);
  EXPECT_THAT(findings.found, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    BigFiles, BigFilesCancelDuring,
    testing::Values(CancelDuringCase{"Counting", platform::WalkDetail::names},
                    CancelDuringCase{"Searching", platform::WalkDetail::fileStatus}),
    [](const testing::TestParamInfo<CancelDuringCase>& info) { return info.param.name; });

class BigFilesPurgeTest : public BigFilesSanitizerTest {
protected:
  // The scan below logs, and whether a process logs is decided at its first line.
  BigFilesPurgeTest() : log_(captureLog()) {
    writeOldFile("old.mov", 61);
    writeOldFile("other.mov", 61);
    // Outside the search folder, so no scan finds it.
    sandbox_.writeFileOfSize("Users/alice/secret.txt", 5000);
    found_ = cleaner_->bigFiles(nullptr).found;
  }

  PurgeResult purge(const std::vector<std::string>& keys, bool toTrash,
                    const WorkItemPointer& item = nullptr) {
    // The Trash choice is read at purge time; each key maps to size 0.
    cleaner_->preferences->shouldMoveDeletedToTrash = toTrash;
    SizeDictionary what;
    for (const std::string& key : keys) {
      what[key] = 0;
    }
    return cleaner_->purge(what, Found{found_}, item);
  }

  static std::vector<std::string> purgedPaths(const PurgeResult& result) {
    std::vector<std::string> paths;
    for (const auto& item : result.purged) {
      // std::get throws if an item is not a file.
      paths.push_back(std::get<std::shared_ptr<ModelFile>>(item)->fileURL.path());
    }
    return paths;
  }

  std::unique_ptr<LogCapture> log_;
  FileList found_;
};

TEST_F(BigFilesPurgeTest, MovesTheChosenFileToTheTrashOrDeletesIt) {
  for (const bool toTrash : {true, false}) {
    SCOPED_TRACE(toTrash ? "to the Trash" : "for good");
    const std::string name = toTrash ? "old.mov" : "other.mov";
    // Keys are file URL strings here; plain paths work too, as a later test shows.
    const auto key = URL::fileURL(rootPath(name)).absoluteString();

    const PurgeResult result = purge({key}, toTrash);

    EXPECT_EQ(result.freed, 5000u);
    EXPECT_THAT(purgedPaths(result), ElementsAre(rootPath(name)));
    EXPECT_FALSE(sandbox_.exists(std::string(kRoot) + "/" + name));
    EXPECT_EQ(sandbox_.exists("var/root/.Trash/" + name), toTrash);
  }
}

// Any key outside what the scan found could name any file of the host: it is left alone.
TEST_F(BigFilesPurgeTest, AKeyOutsideTheFoundFilesIsRefused) {
  for (const bool toTrash : {true, false}) {
    SCOPED_TRACE(toTrash ? "to the Trash" : "for good");
    const PurgeResult result = purge({sandbox_.path("Users/alice/secret.txt"),
                                      URL::fileURL(rootPath("old.mov")).absoluteString()},
                                     toTrash);

    EXPECT_TRUE(sandbox_.exists("Users/alice/secret.txt"));
    EXPECT_THAT(fileSystem_->removals(),
                testing::Not(testing::Contains(sandbox_.path("Users/alice/secret.txt"))));
    EXPECT_THAT(fileSystem_->movesToTrash(),
                testing::Not(testing::Contains(testing::HasSubstr("secret.txt"))));
    // Only the first round can free old.mov; in the second it is already gone.
    if (toTrash) {
      EXPECT_EQ(result.freed, 5000u);
    }
  }
  EXPECT_TRUE(log_->contains("Not a big file the scan found, left alone"));
}

// A purge may name many keys the scan never found: they cost the log a few lines, not one each.
TEST_F(BigFilesPurgeTest, ManyKeysOutsideTheFoundFilesCostTheLogAFewLines) {
  std::vector<std::string> keys;
  for (int index = 0; index < 20; ++index) {
    keys.push_back(sandbox_.path("Users/alice/never-found-" + std::to_string(index)));
  }
  purge(keys, false);
  // 20 keys: 8 get a line of their own, and one line sums up the other 12.
  EXPECT_EQ(log_->count("Not a big file the scan found, left alone"), 8u);
  EXPECT_TRUE(log_->contains("12 more keys not of the big files found, left alone"));
}

TEST_F(BigFilesPurgeTest, APlainPathKeyNamesTheFileAndAVanishedFileIsLogged) {
  std::filesystem::remove(rootPath("other.mov"));

  const PurgeResult result = purge({rootPath("old.mov"), rootPath("other.mov")}, false);

  EXPECT_EQ(result.freed, 5000u);
  EXPECT_THAT(purgedPaths(result), ElementsAre(rootPath("old.mov")));
  // The vanished other.mov gives one "Can't remove" line and is neither counted nor returned.
  EXPECT_EQ(log_->count("Can't remove "), 1u);
}

// A found file replaced by a link or a folder after the scan is not what the scan found.
TEST_F(BigFilesPurgeTest, AFoundFileReplacedByALinkStays) {
  std::filesystem::remove(rootPath("old.mov"));
  sandbox_.makeSymlink(sandbox_.path("Users/alice/secret.txt"), std::string(kRoot) + "/old.mov");

  const PurgeResult result = purge({rootPath("old.mov")}, false);

  // Nothing is freed; both the link and its target stay.
  EXPECT_EQ(result.freed, 0u);
  EXPECT_TRUE(sandbox_.exists("Users/alice/secret.txt"));
  EXPECT_TRUE(sandbox_.exists(std::string(kRoot) + "/old.mov"));
}

TEST_F(BigFilesPurgeTest, ACancelledPurgeRemovesNothingAndStopsBeforeTheNextKey) {
  auto cancelled = dispatch::WorkItem::make([] {});
  cancelled->cancel();

  // Cancelled before the call, so not even the first key is handled.
  const PurgeResult result = purge({rootPath("old.mov")}, false, cancelled);

  EXPECT_EQ(result.freed, 0u);
  EXPECT_THAT(result.purged, IsEmpty());
  EXPECT_TRUE(sandbox_.exists(std::string(kRoot) + "/old.mov"));
}

TEST_F(BigFilesPurgeTest, WithoutPreferencesOrWithFoundOfAnotherKindNothingGoes) {
  SizeDictionary what{{rootPath("old.mov"), 0}};
  // A found value of another kind, here a size dictionary, frees nothing; neither does a cleaner
  // left without preferences.
  EXPECT_EQ(cleaner_->purge(what, Found{SizeDictionary{}}, nullptr).freed, 0u);
  cleaner_->preferences.reset();
  EXPECT_EQ(cleaner_->purge(what, Found{found_}, nullptr).freed, 0u);
  EXPECT_TRUE(sandbox_.exists(std::string(kRoot) + "/old.mov"));
}

} // namespace
} // namespace lmr::test
