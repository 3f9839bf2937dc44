/*
 * Runs the big-file search and its cancellable, pausable operation against a sandboxed folder with
 * fake metadata and type lookups, and checks what it returns. Each test writes files under the
 * search root, may seed the metadata or type fakes or make listings fail, and calls the fixture's
 * `search`, which blocks until the completion handler has run. The outcome is checked through its
 * hits, size brackets, errors, progress reports and completion count. The tests cover the strict
 * size and date thresholds, kind filters, packages, hidden entries, links, failing roots and
 * folders, and cancellation before or during a walk.
 */
#include "FileSearchFixture.h"

#include "support/Eventually.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lmr::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// Turns the day counts of the tests into seconds, the unit of `timeIntervalSince1970`.
constexpr double secondsPerDay = 86'400;

// The size test is strict: with the default minimum of 1000, only the 1001-byte file qualifies and
// the 1000-byte one does not.
TEST_F(FileSearchTest, AFileMustBeStrictlyLargerThanTheMinimum) {
  writeFile("equal.bin", 1000);
  writeFile("larger.bin", 1001);
  writeFile("smaller.bin", 999);

  // Empty criteria mean the defaults: a minimum of 1000 bytes, no date limit and every kind.
  const Outcome outcome = search({});

  EXPECT_EQ(outcome.completions, 1);
  EXPECT_THAT(outcome.hits(root()), ElementsAre("larger.bin"));
  EXPECT_FALSE(outcome.errors);
  ASSERT_TRUE(outcome.result);
  // The single hit, 1001 bytes, is filed under the smallest bracket key.
  EXPECT_THAT(outcome.result->at("less50MB"), testing::SizeIs(1));
}

TEST_F(FileSearchTest, HitsAreFiledUnderTheirSizeBracket) {
  writeFile("small.bin", 1001);
  // The file on disk has no content to speak of; its 600,000,000 bytes come from the metadata item
  // seeded below.
  sandbox_.writeFile(std::string(kRoot) + "/big.bin");
  // Sizes above 50 MB come from the metadata, so no large file is written.
  platform::MetadataItem big;
  big.fileSystemSize = 600'000'000;
  metadata_->setItem(rootPath("big.bin"), big);

  const Outcome outcome = search({});

  ASSERT_TRUE(outcome.result);
  // Two keys: "less50MB" for small.bin and the metadata-sized bracket for big.bin.
  EXPECT_EQ(outcome.result->size(), 2u);
  ASSERT_TRUE(outcome.result->contains("from500MBTo1GB"));
  EXPECT_EQ((*outcome.result->at("from500MBTo1GB").begin())->fileSize, 600'000'000u);
}

struct KindsCase {
  const char* name;
  std::vector<FileType> kinds;
  std::set<std::string> hits;
};

class FileSearchKinds : public FileSearchTest, public testing::WithParamInterface<KindsCase> {};

TEST_P(FileSearchKinds, AdmitOnlyTheWantedKinds) {
  writeFile("song.mp3", 2000);
  writeFile("film.mov", 2000);
  writeFile("photo.jpg", 2000);
  writeFile("notes.txt", 2000);
  writeFile("bundle.zip", 2000);

  // Every file is 2000 bytes, above the 1000 minimum, so only the kind list decides which ones are
  // hits.
  const Outcome outcome = search({1000, std::nullopt, GetParam().kinds});

  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(outcome.hits(root()), GetParam().hits);
}

// An empty kind list admits nothing, and `FileType::all` admits everything even when listed beside
// a narrower kind.
INSTANTIATE_TEST_SUITE_P(
    FileSearch, FileSearchKinds,
    testing::Values(KindsCase{"None", {}, {}},
                    KindsCase{"All",
                              {FileType::all},
                              {"song.mp3", "film.mov", "photo.jpg", "notes.txt", "bundle.zip"}},
                    KindsCase{"MoviesOnly", {FileType::movies}, {"film.mov"}},
                    KindsCase{"TracksAndPhotos",
                              {FileType::tracks, FileType::photos},
                              {"song.mp3", "photo.jpg"}},
                    KindsCase{"AllAmongOthers",
                              {FileType::movies, FileType::all},
                              {"song.mp3", "film.mov", "photo.jpg", "notes.txt", "bundle.zip"}}),
    [](const testing::TestParamInfo<KindsCase>& info) { return info.param.name; });

TEST_F(FileSearchTest, PackageContentsAreNeverSearchedAndHiddenFilesAre) {
  writeFile("Tool.app/Contents/MacOS/tool.bin", 5000);
  writeFile("Pictures.photoslibrary/Masters/photo.jpg", 5000);
  writeFile(".hidden.mov", 5000);
  writeFile(".cache/inside.bin", 5000);

  const Outcome outcome = search({});

  // Files inside `.app` and `.photoslibrary` bundles are never hits, while a hidden file and a
  // file inside a hidden folder both are.
  EXPECT_THAT(outcome.hits(root()), UnorderedElementsAre(".hidden.mov", ".cache/inside.bin"));
}

TEST_F(FileSearchTest, NoLinkIsFollowed) {
  sandbox_.writeFileOfSize("Users/alice/Outside/big.bin", 5000);
  // One link points to a folder and one to a 5000-byte file outside the root; neither target shows
  // up as a hit.
  sandbox_.makeSymlink(sandbox_.path("Users/alice/Outside"), std::string(kRoot) + "/to-folder");
  sandbox_.makeSymlink(sandbox_.path("Users/alice/Outside/big.bin"),
                       std::string(kRoot) + "/to-file.bin");

  const Outcome outcome = search({});

  ASSERT_TRUE(outcome.result);
  EXPECT_THAT(outcome.hits(root()), IsEmpty());
}

TEST_F(FileSearchTest, AMissingRootGivesOneErrorOfCodeFourAndNoResult) {
  const Outcome outcome = search({}, "Users/alice/Nothing");

  EXPECT_EQ(outcome.completions, 1);
  EXPECT_FALSE(outcome.result);
  ASSERT_TRUE(outcome.errors);
  ASSERT_EQ(outcome.errors->size(), 1u);
  EXPECT_EQ(outcome.errors->front().domain, "NSCocoaErrorDomain");
  EXPECT_EQ(outcome.errors->front().code, 4);
  EXPECT_EQ(outcome.errors->front().path, sandbox_.path("Users/alice/Nothing"));
  // No progress is reported when the root cannot be opened, so the error alone tells the caller.
  EXPECT_THAT(outcome.reports, IsEmpty());
}

TEST_F(FileSearchTest, AnUnreadableRootGivesItsErrorAndNoResult) {
  // The listing of the root itself is made to fail, which yields one `EACCES` error in place of a
  // result.
  fileSystem_->failListing(root());

  const Outcome outcome = search({});

  EXPECT_FALSE(outcome.result);
  ASSERT_TRUE(outcome.errors);
  ASSERT_EQ(outcome.errors->size(), 1u);
  EXPECT_EQ(outcome.errors->front().code, EACCES);
}

// Even with nothing to walk, a single report with zero visited and zero expected is delivered, and
// the table is present but empty.
TEST_F(FileSearchTest, AnEmptyRootGivesAnEmptyTableAndOneFinalReport) {
  const Outcome outcome = search({});

  ASSERT_TRUE(outcome.result);
  EXPECT_THAT(*outcome.result, IsEmpty());
  EXPECT_FALSE(outcome.errors);
  ASSERT_EQ(outcome.reports.size(), 1u);
  EXPECT_EQ(outcome.reports[0].root, root());
  EXPECT_EQ(outcome.reports[0].visited, 0);
  EXPECT_EQ(outcome.reports[0].expected, 0);
}

// A folder below the root that cannot be read is an error beside the result: the rest of the
// tree is still searched.
TEST_F(FileSearchTest, AnUnreadableSubFolderIsAnErrorAndTheRestIsFound) {
  writeFile("Open/big.bin", 5000);
  writeFile("Closed/big.bin", 5000);
  // Only the listing of the folder "Closed" fails; its sibling is still walked.
  fileSystem_->failListing(rootPath("Closed"));

  const Outcome outcome = search({});

  ASSERT_TRUE(outcome.result);
  EXPECT_THAT(outcome.hits(root()), ElementsAre("Open/big.bin"));
  ASSERT_TRUE(outcome.errors);
  ASSERT_EQ(outcome.errors->size(), 1u);
  EXPECT_EQ(outcome.errors->front().path, rootPath("Closed"));
  EXPECT_EQ(outcome.errors->front().domain, "NSPOSIXErrorDomain");
}

// The 10-byte files fall below the minimum, so nothing is found; only the counting is under test.
TEST_F(FileSearchTest, TheFinalReportCountsEveryEntryPackagesIncluded) {
  writeFile("a/one.bin", 10);
  writeFile("a/two.bin", 10);
  writeFile("Tool.app/Contents/x", 10);

  const Outcome outcome = search({});

  // a, a/one.bin, a/two.bin, Tool.app, Tool.app/Contents, Tool.app/Contents/x
  ASSERT_FALSE(outcome.reports.empty());
  // Six entries in all: package contents are counted in the progress even though they are never
  // searched.
  EXPECT_EQ(outcome.reports.back().visited, 6);
  EXPECT_EQ(outcome.reports.back().expected, 6);
  for (const Report& report : outcome.reports) {
    // No report may claim more visited entries than it expects.
    EXPECT_LE(report.visited, report.expected);
  }
}

// Each of the three files is looked up once, even the two 10-byte ones below the minimum; the
// folders a and a/b are not looked up.
TEST_F(FileSearchTest, EveryFileThatIsNoFolderIsLookedUpOnce) {
  writeFile("a/one.bin", 10);
  writeFile("a/b/two.bin", 5000);
  writeFile("three.bin", 10);

  search({});

  EXPECT_EQ(metadata_->queryCount(), 3);
}

// The day offsets are made relative to a single `now`; a missing value leaves that date unset in
// the metadata item.
struct LastOpenCase {
  const char* name;
  std::optional<double> lastUsedDaysAgo;
  std::optional<double> addedDaysAgo;
  std::optional<double> modifiedDaysAgo;
  bool found; // against a minimum of 30 days ago
};

class FileSearchLastOpen : public FileSearchTest,
                           public testing::WithParamInterface<LastOpenCase> {};

TEST_P(FileSearchLastOpen, FallsBackFromLastUseToAddedOrModifiedToNow) {
  const LastOpenCase& test = GetParam();
  writeFile("file.bin", 5000);
  const double now = Date::now().timeIntervalSince1970;
  // `now` is captured once, so the seeded dates and the 30-day minimum share one reference point.
  const auto ago = [now](std::optional<double> days) -> std::optional<double> {
    return days ? std::optional(now - *days * secondsPerDay) : std::nullopt;
  };
  platform::MetadataItem item;
  item.lastUsedDate = ago(test.lastUsedDaysAgo);
  item.dateAdded = ago(test.addedDaysAgo);
  item.contentModificationDate = ago(test.modifiedDaysAgo);
  metadata_->setItem(rootPath("file.bin"), item);

  const Outcome outcome = search({1000, Date{now - 30 * secondsPerDay}, {FileType::all}});

  EXPECT_EQ(outcome.hits(root()).size(), test.found ? 1u : 0u);
}

// The last-open date is the last-use date when present, otherwise the later of date added and date
// modified, otherwise now. For example, "LaterOfAddedAndModifiedOld" takes 40 days over 50, which
// is older than 30, so the file is a hit; "NoDateIsNow" falls back to now, which is after the
// minimum, so it is not.
INSTANTIATE_TEST_SUITE_P(
    FileSearch, FileSearchLastOpen,
    testing::Values(LastOpenCase{"LastUsedOld", 40, 1, 1, true},
                    LastOpenCase{"LastUsedRecentWinsOverOldDates", 1, 40, 40, false},
                    LastOpenCase{"LaterOfAddedAndModifiedRecent", std::nullopt, 40, 1, false},
                    LastOpenCase{"LaterOfAddedAndModifiedOld", std::nullopt, 50, 40, true},
                    LastOpenCase{"OnlyAdded", std::nullopt, 40, std::nullopt, true},
                    LastOpenCase{"OnlyModified", std::nullopt, std::nullopt, 40, true},
                    LastOpenCase{"NoDateIsNow", std::nullopt, std::nullopt, std::nullopt, false}),
    [](const testing::TestParamInfo<LastOpenCase>& info) { return info.param.name; });

// The date test is strict as well: a file last used exactly at the minimum is no hit, and one a
// second earlier is.
TEST_F(FileSearchTest, ALastOpenDateEqualToTheMinimumIsNoHit) {
  writeFile("equal.bin", 5000);
  writeFile("earlier.bin", 5000);
  const double minimum = Date::now().timeIntervalSince1970 - 30 * secondsPerDay;
  platform::MetadataItem equal;
  equal.lastUsedDate = minimum;
  metadata_->setItem(rootPath("equal.bin"), equal);
  platform::MetadataItem earlier;
  earlier.lastUsedDate = minimum - 1;
  metadata_->setItem(rootPath("earlier.bin"), earlier);

  const Outcome outcome = search({1000, Date{minimum}, {FileType::all}});

  EXPECT_THAT(outcome.hits(root()), ElementsAre("earlier.bin"));
}

// On disk, indexed-large.bin holds 10 bytes but its metadata says 5000, so it is a hit.
// unindexed.bin has an item with no size, so its 5000 bytes on disk are used.
TEST_F(FileSearchTest, TheMetadataSizeWinsAndTheFileSystemSizeStandsInForAMissingOne) {
  writeFile("indexed-large.bin", 10);
  writeFile("unindexed.bin", 5000);
  platform::MetadataItem large;
  large.fileSystemSize = 5000;
  metadata_->setItem(rootPath("indexed-large.bin"), large);
  metadata_->setItem(rootPath("unindexed.bin"), platform::MetadataItem{});

  const Outcome outcome = search({});

  EXPECT_THAT(outcome.hits(root()), UnorderedElementsAre("indexed-large.bin", "unindexed.bin"));
}

TEST_F(FileSearchTest, AFileWithoutTypeIdentifierIsDropped) {
  writeFile("typeless.bin", 5000);
  writeFile("typed.bin", 5000);
  // The type fake gives typeless.bin no identifier, so that file is left out even though its size
  // qualifies.
  types_->setType("typeless.bin", "");

  const Outcome outcome = search({});

  EXPECT_THAT(outcome.hits(root()), ElementsAre("typed.bin"));
}

TEST_F(FileSearchTest, CancellingDuringTheWalkGivesNoResultAndStillCompletes) {
  // Twenty folders give the walk enough entries that cancelling from the first progress report
  // stops it before the end.
  for (int folder = 0; folder < 20; ++folder) {
    writeFile(std::string("f").append(std::to_string(folder)).append("/big.bin"), 5000);
  }

  const Outcome outcome = search({}, kRoot, [](Operation& operation) { operation.cancel(); });

  EXPECT_EQ(outcome.completions, 1);
  EXPECT_FALSE(outcome.result);
  ASSERT_FALSE(outcome.reports.empty());
  // No final report: the walk stopped well before its end.
  EXPECT_LT(outcome.reports.back().visited, outcome.reports.back().expected);
}

TEST_F(FileSearchTest, ASearchCancelledBeforeItStartsStillCompletes) {
  writeFile("big.bin", 5000);

  // The operation is cancelled before it is queued; it still completes exactly once, with neither
  // a result nor errors, and reports no progress.
  const Outcome outcome = search({}, kRoot, {}, [](Operation& operation) { operation.cancel(); });

  EXPECT_EQ(outcome.completions, 1);
  EXPECT_FALSE(outcome.result);
  EXPECT_FALSE(outcome.errors);
  EXPECT_THAT(outcome.reports, IsEmpty());
}

// A test operation that waits in the pause gate of its base.
class PausedOperation final : public OperationWithPause {
public:
  // Starting paused makes `main` block in the gate until something releases it.
  PausedOperation() { _isPaused = true; }
  // These flags are atomic because `main` sets them on a queue thread while the test thread polls
  // them.
  std::atomic<bool> inGate{false};
  std::atomic<bool> passed{false};

protected:
  void main() override {
    inGate = true;
    waitWhilePaused();
    passed = true;
  }
};

TEST(OperationWithPauseTest, ACancelAlwaysReleasesThePauseGate) {
  dispatch::OperationQueue queue("com.northwick.test.pause", dispatch::QoS::background, 3);
  auto operation = std::make_shared<PausedOperation>();
  queue.addOperation(operation);
  ASSERT_TRUE(eventually([&] { return operation->inGate.load(); }));
  // The short wait gives a gate that fails to block the chance to let `main` through, so `passed`
  // still being false shows the gate held.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(operation->passed.load());

  // Cancelling alone, with no resume, must let `main` out of `waitWhilePaused`.
  operation->cancel();

  EXPECT_TRUE(eventually([&] { return operation->passed.load(); }));
}

// Releasing the searcher while the search still waits in its queue cancels it, and its
// completion comes all the same: a caller waiting for it is never left hanging.
TEST_F(FileSearchTest, ASearchLeftInAReleasedQueueStillCompletes) {
  writeFile("big.bin", 5000);
  dispatch::Semaphore done(0);
  std::atomic<int> completions{0};
  std::optional<FileSearchResult<ModelFile>> result;
  {
    // The searcher and its queue exist only inside this block; leaving the block releases them
    // while the search is still waiting.
    const FileSearcher<ModelFile> searcher(1000, std::nullopt, {FileType::all});
    // Three operations that hold every slot of the queue until the searcher is gone.
    std::vector<std::shared_ptr<PausedOperation>> blockers;
    for (int index = 0; index < 3; ++index) {
      blockers.push_back(std::make_shared<PausedOperation>());
      searcher.operationQueue->addOperation(blockers.back());
    }
    // The search operation is queued behind the paused blockers, so it cannot have started when
    // the searcher goes away. It takes no progress handler.
    searcher.operationQueue->addOperation(std::make_shared<Operation>(
        sandbox_.folderURL(kRoot), 1000, std::nullopt, std::vector<FileType>{FileType::all},
        [&](auto found, auto) {
          // Runs on a queue thread; the semaphore below orders this write before the test reads
          // `result`.
          result = std::move(found);
          ++completions;
          done.signal();
        },
        nullptr));
  }
  // The wait is bounded so that a completion that never comes fails the test instead of hanging
  // it.
  ASSERT_TRUE(done.waitFor(std::chrono::seconds(10)));
  EXPECT_EQ(completions.load(), 1);
  EXPECT_FALSE(result);
}

} // namespace
} // namespace lmr::test
