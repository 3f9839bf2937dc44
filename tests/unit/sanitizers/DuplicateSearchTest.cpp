/*
 * Exercises the duplicate search through a sandboxed file tree. The DuplicateTest fixture writes
 * files, and `cleaner(root)` builds a DuplicateSanitizer over one folder. `dups` returns sets of
 * files of equal content with a byte total, and `scan` lists candidates with their sizes. Checks
 * cover which files form sets, how often the digest double reads each file, the log lines,
 * exclusion strings, what the walk enters or skips, where sizes come from, failed reads, and scan
 * bounds, including bounds that several scans draw from one shared pool.
 */
#include "DuplicateFixture.h"

#include <gmock/gmock.h>

namespace lmr::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Sets = std::vector<std::vector<std::string>>;

// The trailing slash lets `docs + name` form a path directly.
constexpr const char* kDocuments = "Users/alice/Documents/";

class DuplicateSearchTest : public DuplicateTest {
protected:
  void write(const std::string& relative, const std::string& content) const {
    sandbox_.writeFile(relative, content);
  }
  // Passing nullptr to `dups` gives no work item, so nothing can cancel the search; `memberSets`
  // reduces each set to its member paths for comparison with literal lists.
  Sets setsBelow(const std::string& root) const {
    return memberSets(cleaner(root)->dups(nullptr).found);
  }
};

// Nine files are written, but the two empty ones are not candidates, hence "Found 7 files." The
// sizes seen are 11, 8 and 24, hence 3 unique sizes.
TEST_F(DuplicateSearchTest, FindsAPairAndASetOfThreeBesideASameSizeFileWithOtherContent) {
  const auto log = captureLog();
  const std::string docs = kDocuments;
  write(docs + "a.txt", "hello world");
  write("Users/alice/Desktop/a copy.txt", "hello world");
  write(docs + "t1", "abcdefgh");
  write(docs + "Sub/t2", "abcdefgh");
  write(docs + "Sub/Deeper/t3", "abcdefgh");
  write(docs + "other", "abcdefgX");
  write(docs + "unique", "a size no other file has");
  write(docs + "empty1", "");
  write(docs + "empty2", "");

  const auto result = cleaner("Users/alice")->dups(nullptr);

  // "other" has the size of the t-files but another content, so it joins no set.
  EXPECT_EQ(memberSets(result.found),
            (Sets{{"Users/alice/Desktop/a copy.txt", docs + "a.txt"},
                  {docs + "Sub/Deeper/t3", docs + "Sub/t2", docs + "t1"}}));
  // Every copy counts, the one a user would keep included.
  EXPECT_EQ(result.total, 2 * 11u + 3 * 8u);
  // A set's name and size are those of its first member, and every member carries the same hash,
  // which must be present.
  for (const auto& set : result.found) {
    EXPECT_EQ(set->name, set->dups.front()->fileName);
    EXPECT_EQ(set->size, set->dups.front()->fileSize);
    for (const auto& member : set->dups) {
      EXPECT_EQ(member->fileHash, set->dups.front()->fileHash);
      EXPECT_TRUE(member->fileHash.has_value());
    }
  }
  // Each file that shares its size is read once, however many sets it is offered to; a file of
  // a size of its own is never read.
  for (const char* file : {"t1", "Sub/t2", "Sub/Deeper/t3", "other", "a.txt"}) {
    EXPECT_EQ(digest_->readCount(path(docs + file)), 1) << file;
  }
  EXPECT_EQ(digest_->readCount(path(docs + "unique")), 0);

  // The first log line names the walked folder by its absolute string.
  EXPECT_TRUE(log->contains("DuplicateSanitizer dirs: [" + folder("Users/alice").absoluteString()));
  EXPECT_TRUE(log->contains("Found 7 files."));
  EXPECT_TRUE(log->contains("Created 7 FileModels"));
  EXPECT_TRUE(log->contains("Unique sizes contains 3 elements"));
  // The log counts agree with each other: 4 distinct contents log "Added new duplicate", and the 3
  // later copies log "Found duplicate", 4 + 3 = 7 candidates. Keeping only contents with two or
  // more files leaves 2 filtered sets.
  EXPECT_TRUE(log->contains("Found 4 raw dups"));
  EXPECT_TRUE(log->contains("Found 2 filtered dups"));
  // 46 = 2 × 11 + 3 × 8, the same figure as `result.total`.
  EXPECT_TRUE(log->contains("Common size: 46"));
  EXPECT_EQ(log->count("Found duplicate: "), 3u);
  EXPECT_EQ(log->count("Added new duplicate: "), 4u);
  // The file of a size of its own is logged with its size, 24, though it is never read.
  EXPECT_TRUE(log->contains("Added new duplicate: " + path(docs + "unique") + " -> 24"));
}

// All five files are 12288 bytes long. Those that differ from the others in their first or last
// byte are told apart without a whole read, so their read count is 0.
TEST_F(DuplicateSearchTest, BigFilesAreReadWholeOnlyWhenBothTheirEndsAgree) {
  const std::string docs = kDocuments;
  std::string block(12288, 'x');
  write(docs + "same1", block);
  write(docs + "same2", block);
  write(docs + "firstByte", "y" + block.substr(1));
  write(docs + "lastByte", block.substr(0, block.size() - 1) + "y");
  // This change is made after firstByte and lastByte are written, so only middleByte differs at
  // offset 6000. Its ends agree with same1's, so it is read whole and still joins no set.
  block[6000] = 'y';
  write(docs + "middleByte", block);

  const auto result = cleaner("Users/alice")->dups(nullptr);

  EXPECT_EQ(memberSets(result.found), (Sets{{docs + "same1", docs + "same2"}}));
  for (const char* file : {"same1", "same2", "middleByte"}) {
    EXPECT_EQ(digest_->readCount(path(docs + file)), 1) << file;
  }
  for (const char* file : {"firstByte", "lastByte"}) {
    EXPECT_EQ(digest_->readCount(path(docs + file)), 0) << file;
  }
}

// Each exclusion string is matched case-insensitively as a substring of the whole path, across '/'
// and including the walked root's own path. An empty string excludes nothing.
TEST_F(DuplicateSearchTest, ExcludedStringsMatchAnywhereInThePathWhateverTheLetterCase) {
  write("Users/alice/site.github.io/p1", "pair a");
  write("Users/alice/site.github.io/p2", "pair a");
  write("Users/alice/Dropbox/q1", "pair b!");
  write("Users/alice/Dropbox/q2", "pair b!");
  write("Users/alice/docs/r1", "pair c!!");
  write("Users/alice/docs/r2", "pair c!!");
  // Deep below the walked folder, with a name longer than any excluded string before it.
  const std::string deep = "Users/alice/a/b/c/" + std::string(200, 'n') + "/deeper/";
  write(deep + "s1", "pair d!!!");
  write(deep + "s2", "pair d!!!");
  const std::vector<std::string> pairA{"Users/alice/site.github.io/p1",
                                       "Users/alice/site.github.io/p2"};
  const std::vector<std::string> pairB{"Users/alice/Dropbox/q1", "Users/alice/Dropbox/q2"};
  const std::vector<std::string> pairC{"Users/alice/docs/r1", "Users/alice/docs/r2"};
  const std::vector<std::string> pairD{deep + "s1", deep + "s2"};
  struct Case {
    const char* name;
    std::vector<std::string> excluded;
    Sets expected;
  };
  const Case cases[] = {
      {"the defaults: .git also matches .github, dropbox matches Dropbox",
       LMRPreferences::defaultDuplicatesExclusions(),
       {pairC, pairD}},
      {"capitals exclude as lower case", {"DOCS"}, {pairA, pairB, pairD}},
      {"a string may span components", {"ALICE/DROP"}, {pairA, pairC, pairD}},
      {"deep down, a string may span components", {"NN/DEEPER/S"}, {pairA, pairB, pairC}},
      {"deep down, a string may end a folder's name", {"C/NNN"}, {pairA, pairB, pairC}},
      {"the walked folder's own path excludes all", {"USERS/ALICE"}, {}},
      {"an empty string matches nothing", {""}, {pairA, pairB, pairC, pairD}},
      {"no strings", {}, {pairA, pairB, pairC, pairD}},
  };
  // Each case gets a fresh cleaner, so one case's exclusions never reach the next. The expected
  // sets are sorted so that their order matches the compared result.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto made = cleaner("Users/alice");
    made->preferences->excludeFromDuplicatesSearch = test.excluded;
    Sets expected = test.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(memberSets(made->dups(nullptr).found), expected);
  }
}

TEST_F(DuplicateSearchTest, AnAccentedExclusionMatchesEitherSpellingOfTheName) {
  // "Été" precomposed on disk, decomposed and in capitals in the list.
  write("Users/alice/\xC3\x89t\xC3\xA9/x1", "summer");
  write("Users/alice/\xC3\x89t\xC3\xA9/x2", "summer");
  const auto made = cleaner("Users/alice");
  made->preferences->excludeFromDuplicatesSearch = {"E\xCC\x81T\xC3\x89"};
  // No set is found, so the exclusion matched although its bytes differ from those of the path on
  // disk.
  EXPECT_THAT(made->dups(nullptr).found, IsEmpty());
}

// A "Library" or hidden name as the fourth path component removes that whole subtree. Hidden items
// are skipped at any depth.
TEST_F(DuplicateSearchTest, TheFourthPathComponentAndHiddenItemsAreSkipped) {
  const auto log = captureLog();
  // Below the sandbox "/tmp/<name>/", the fourth component is the sandbox's own child.
  write("Library/Caches/x1", "cached");
  write("Library/Caches/x2", "cached");
  write("Users/alice/.hidden/h1", "hidden");
  write("Users/alice/.hidden/h2", "hidden");
  write("Users/alice/Documents/.h1", "hidden");
  write("Users/alice/Documents/.h2", "hidden");
  write("Users/alice/Documents/v1", "visible");
  write("Users/alice/Documents/v2", "visible");
  write(".cache/tree/d1", "dotted");
  write(".cache/tree/d2", "dotted");

  // Walking the whole sandbox leaves only v1 and v2: the Library copies, both hidden pairs and the
  // .cache pair are all skipped.
  EXPECT_EQ(setsBelow(""), (Sets{{"Users/alice/Documents/v1", "Users/alice/Documents/v2"}}));

  // A root whose own path has "Library" or a hidden name as its fourth component yields nothing.
  EXPECT_THAT(setsBelow("Library/Caches"), IsEmpty());
  EXPECT_THAT(setsBelow(".cache/tree"), IsEmpty());
  // Each of the two roots above walks zero files and logs it.
  EXPECT_EQ(log->count("Found 0 files."), 2u);
}

// Inside a .photoslibrary, only Masters and Previews are walked, so the database pair yields no
// set.
TEST_F(DuplicateSearchTest, OfAPhotosLibraryOnlyItsMastersAndPreviewsAreSearched) {
  const std::string library = "Users/alice/Pictures/Photos Library.photoslibrary/";
  write(library + "Masters/2018/05/p.jpg", "photo one");
  write("Users/alice/Documents/p copy.jpg", "photo one");
  write(library + "Previews/2018/q.jpg", "preview two");
  write("Users/alice/Documents/q copy.jpg", "preview two");
  write(library + "database/photos.db", "database three");
  write("Users/alice/Documents/photos.db", "database three");
  // Packages inside the two folders are entered; hidden files are not.
  write(library + "Masters/Edited.app/r.jpg", "inside package");
  write("Users/alice/Documents/r.jpg", "inside package");
  write(library + "Masters/.s.jpg", "hidden photo");
  write("Users/alice/Documents/s.jpg", "hidden photo");
  // Other packages are never entered.
  write("Users/alice/Applications/Tool.app/Contents/t", "tool file");
  write("Users/alice/Documents/t", "tool file");

  EXPECT_EQ(setsBelow("Users/alice"),
            (Sets{{"Users/alice/Documents/p copy.jpg", library + "Masters/2018/05/p.jpg"},
                  {"Users/alice/Documents/q copy.jpg", library + "Previews/2018/q.jpg"},
                  {"Users/alice/Documents/r.jpg", library + "Masters/Edited.app/r.jpg"}}));
}

// Every file here has its only twin reachable just through a link, so no set can form.
TEST_F(DuplicateSearchTest, LinksAreNeverCandidatesNorFollowed) {
  write("Users/alice/Documents/a.txt", "linked content");
  sandbox_.makeSymlink(path("Users/alice/Documents/a.txt"), "Users/alice/Documents/link.txt");
  // A library that is a link is not entered, though a real one's folders are.
  write("elsewhere/Masters/m.jpg", "photo elsewhere");
  write("Users/alice/Documents/m.jpg", "photo elsewhere");
  sandbox_.makeSymlink(path("elsewhere"), "Users/alice/Pictures/Linked.photoslibrary");
  sandbox_.makeSymlink(path("elsewhere"), "Users/alice/Documents/folder link");

  EXPECT_THAT(setsBelow("Users/alice"), IsEmpty());
}

// A copy that cannot be read is left out of every set, and the log names it and says why: the
// user would otherwise never learn that it was not compared.
TEST_F(DuplicateSearchTest, UnreadableFilesJoinNoSetAndAreNamedInTheLog) {
  struct Case {
    platform::DigestFailure failure;
    std::string why;
  };
  const Case cases[] = {
      {{platform::DigestError::cannotOpen, std::make_error_code(std::errc::too_many_files_open)},
       "the file cannot be opened (Too many open files)"},
      {{platform::DigestError::cannotOpen,
        std::make_error_code(std::errc::no_such_file_or_directory)},
       "the file cannot be opened (No such file or directory)"},
      {{platform::DigestError::readFailed, std::make_error_code(std::errc::io_error)},
       "the file cannot be read (Input/output error)"},
      {platform::DigestError::notARegularFile, "not a regular file"},
  };
  write("Users/alice/Documents/a1", "same content");
  write("Users/alice/Documents/a2", "same content");
  // Each case sets a new failure for a2 and captures a fresh log.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    digest_->fail(path("Users/alice/Documents/a2"), c.failure);
    const auto log = captureLog();

    const auto result = cleaner("Users/alice")->dups(nullptr);

    EXPECT_THAT(result.found, IsEmpty());
    EXPECT_EQ(result.total, 0u);
    EXPECT_TRUE(log->contains("Content of " + path("Users/alice/Documents/a2") +
                              " not compared: " + c.why));
  }
}

// u1 and u2 share a size of 0, so their set adds 0 to the total. Its name is empty because no
// metadata item supplies one.
TEST_F(DuplicateSearchTest, SizesComeFromTheMetadataNotFromTheWalk) {
  // Files the metadata does not know have size 0: they are compared like any other and add 0.
  write("Users/alice/Documents/u1", "unknown to the index");
  write("Users/alice/Documents/u2", "unknown to the index");
  metadata_->setItem(path("Users/alice/Documents/u1"), std::nullopt);
  metadata_->setItem(path("Users/alice/Documents/u2"), std::nullopt);
  // Equal content under two different reported sizes is never compared.
  write("Users/alice/Documents/s1", "sized");
  write("Users/alice/Documents/s2", "sized");
  platform::MetadataItem bigger;
  bigger.displayName = "s2";
  bigger.fileSystemSize = 999;
  // s2 reports 999 while s1 reports its real size, so the two land in different size groups.
  metadata_->setItem(path("Users/alice/Documents/s2"), bigger);

  const auto result = cleaner("Users/alice")->dups(nullptr);
  EXPECT_EQ(memberSets(result.found),
            (Sets{{"Users/alice/Documents/u1", "Users/alice/Documents/u2"}}));
  EXPECT_EQ(result.total, 0u);
  EXPECT_EQ(result.found.front()->name, "");
}

// Three searches run here, yet the log holds the dirs line once and "Found 0 files." twice.
TEST_F(DuplicateSearchTest, WithoutRootsOrWithAMissingRootNothingIsFound) {
  const auto log = captureLog();
  DuplicateSanitizer withoutRoots(std::vector<URL>{});
  const auto none = withoutRoots.dups(nullptr);
  EXPECT_EQ(none.total, 0u);
  EXPECT_THAT(none.found, IsEmpty());
  EXPECT_THAT(withoutRoots.scan().found, IsEmpty());

  EXPECT_THAT(setsBelow("Users/nobody"), IsEmpty());
  EXPECT_EQ(log->count("DuplicateSanitizer dirs: "), 1u);
  EXPECT_EQ(log->count("Found 0 files."), 2u);
}

// The total is 5 + 3 + 1 = 9. The empty file is not listed. Library/Caches is listed because
// "Library" is deeper than the fourth component here.
TEST_F(DuplicateSearchTest, TheScanListsEveryCandidateWithItsSize) {
  write("Users/alice/Documents/a", "12345");
  write("Users/alice/Documents/b", "123");
  write("Users/alice/Documents/empty", "");
  write("Users/alice/Library/Caches/c", "1");

  const auto result = cleaner("Users/alice")->scan();
  EXPECT_EQ(result.total, 9u);
  EXPECT_EQ(result.found, sizes({{path("Users/alice/Documents/a"), 5},
                                 {path("Users/alice/Documents/b"), 3},
                                 {path("Users/alice/Library/Caches/c"), 1}}));
}

// Libraries kept one inside the other's Masters, 12 deep: each file is met once, by the walk
// of the outermost library, not once per library above it.
TEST_F(DuplicateSearchTest, LibrariesInsideLibrariesAreWalkedOnce) {
  std::string library = "Users/alice/Pictures/";
  for (int level = 0; level < 12; ++level) {
    library += "L.photoslibrary/Masters/";
  }
  write(library + "p.jpg", "12345");
  write("Users/alice/Documents/p copy.jpg", "12345");
  DuplicateSanitizer cleaner({folder("Users/alice")});
  cleaner.preferences = LMRPreferences();
  const auto result = cleaner.scan();
  EXPECT_EQ(result.total, 10u);
  EXPECT_EQ(result.found,
            sizes({{path("Users/alice/Documents/p copy.jpg"), 5}, {path(library + "p.jpg"), 5}}));
}

// The total is 2 × 5 = 10 because the root is walked twice, yet the file is listed once.
TEST_F(DuplicateSearchTest, ARootListedTwiceCountsTwiceButListsEachFileOnce) {
  write("Users/alice/Documents/a", "12345");
  DuplicateSanitizer twice({folder("Users/alice"), folder("Users/alice")});
  twice.preferences = LMRPreferences();
  const auto result = twice.scan();
  EXPECT_EQ(result.total, 10u);
  EXPECT_EQ(result.found, sizes({{path("Users/alice/Documents/a"), 5}}));
}

TEST_F(DuplicateSearchTest, FilesAreListedInTheOrderOfOneWalkOfTheRoot) {
  for (const char* folderName : {"d1", "d2/sub", "d3", "d4/x/y"}) {
    for (int file = 0; file < 5; ++file) {
      write("Users/alice/" + std::string(folderName) + "/f" + std::to_string(file), "data");
    }
  }
  write("Users/alice/top", "data");
  std::vector<std::string> expected;
  // The expected order comes from one platform walk that drops dot-named files and skips the
  // descendants of dot-named folders.
  platform::walk(path("Users/alice"), [&](const platform::WalkEntry& entry) {
    if (!entry.isDirectory && !entry.name.starts_with('.')) {
      expected.emplace_back(entry.path);
    }
    return entry.name.starts_with('.') ? platform::WalkControl::skipDescendants
                                       : platform::WalkControl::proceed;
  });

  // An empty configuration, with walkRoot called directly. The equal vectors show that candidates
  // keep the walk's order.
  DuplicateSanitizerWalk walk({});
  walk.walkRoot(folder("Users/alice"));

  std::vector<std::string> listed;
  for (const DuplicateCandidate& candidate : walk.candidates()) {
    listed.push_back(candidate.path);
  }
  EXPECT_EQ(listed, expected);
}

constexpr const char* kCopies = "Users/alice/Documents/";
constexpr std::size_t kCopyCount = 5;
// Big enough that no bound built from it is reached by five files.
constexpr std::size_t kUnbounded = 1'000'000;

// Five copies of one file, whose paths all have the same length: whichever the walk meets first,
// the bounds cut the same numbers.
class DuplicateSearchBoundsTest : public DuplicateTest {
protected:
  // "copy0" to "copy4" have names of one length, so every path counts the same bytes.
  DuplicateSearchBoundsTest() {
    for (std::size_t index = 0; index < kCopyCount; ++index) {
      sandbox_.writeFile(kCopies + std::string("copy") + std::to_string(index), "same");
    }
  }
  // The bytes of one copy's absolute path, the unit in which path bounds are given.
  std::size_t pathBytes() const { return path(kCopies + std::string("copy0")).size(); }
};

struct BoundCase {
  const char* name;
  // In files, and in paths' bytes as a number of paths (0: unbounded).
  std::size_t collectedFiles, collectedPaths, keptFiles, keptPaths;
  // Members of the one set found (0: no set).
  std::size_t members;
};

// Worked case "files collected": the collection is capped at 3 files, so the set has 3 members and
// a total of 3 × 4 = 12 ("same" is 4 bytes). 2 files and 2 × pathBytes() bytes are then logged as
// left out.
TEST_F(DuplicateSearchBoundsTest, AnUntrustedScanKeepsWhatTheBoundsAdmitAndLogsTheRest) {
  const BoundCase cases[] = {
      {"files collected", 3, 0, 0, 0, 3},
      {"path bytes collected", 0, 3, 0, 0, 3},
      {"files kept", 0, 0, 4, 0, 4},
      {"path bytes kept", 0, 0, 0, 2, 2},
      // A set left with one member is no set.
      {"one file kept", 0, 0, 1, 0, 0},
      {"bounds not reached", 0, 0, 0, 0, 5},
  };
  // A bound given as 0 becomes kUnbounded. Path bounds are whole multiples of pathBytes().
  const auto limit = [&](std::size_t files, std::size_t paths) {
    return ScanLimit{files == 0 ? kUnbounded : files,
                     paths == 0 ? kUnbounded * pathBytes() : paths * pathBytes()};
  };
  for (const BoundCase& bound : cases) {
    SCOPED_TRACE(bound.name);
    const auto log = captureLog();
    auto made = cleaner("Users/alice");
    made->scanBounds = ScanBounds{limit(bound.collectedFiles, bound.collectedPaths),
                                  limit(bound.keptFiles, bound.keptPaths), nullptr};

    const auto result = made->dups(nullptr);

    const std::size_t leftOut = kCopyCount - bound.members;
    ASSERT_EQ(result.found.size(), bound.members == 0 ? 0u : 1u);
    if (bound.members > 0) {
      EXPECT_EQ(result.found.front()->dups.size(), bound.members);
    }
    EXPECT_EQ(result.total, bound.members * 4);
    EXPECT_EQ(log->count("Duplicates search left out: " + std::to_string(leftOut) + " files, " +
                         std::to_string(leftOut * pathBytes()) + " bytes of paths ("),
              leftOut > 0 ? 1u : 0u)
        << testing::PrintToString(log->messages());
    // Only one "left out" line is written, whichever bound was reached.
    EXPECT_EQ(log->count(" left out: "), leftOut > 0 ? 1u : 0u);
  }
}

// The scans of untrusted users draw from one pool together: what one holds until its result goes
// (what it kept, once its walk is over) the others cannot collect, and its result gone, they can
// again. A scan alone gets all it asks within the pool.
TEST_F(DuplicateSearchBoundsTest, ScansOfSeveralUsersTogetherSpendOnePool) {
  // The pool admits 7 paths' bytes with no file bound. The first scan takes 5, so the second gets
  // 7 − 5 = 2 and logs 3 left out.
  const auto pool = std::make_shared<ScanPool>(ScanLimit{kUnbounded, 7 * pathBytes()});
  const auto bounded = [&](std::size_t keptFiles) {
    auto made = cleaner("Users/alice");
    // The pool-backed bounds are then narrowed to a per-case kept-file count.
    made->scanBounds = ScanBounds::forUntrustedPeer(pool);
    made->scanBounds->kept.files = keptFiles;
    return made;
  };
  const auto members = [](const Findings<DuplicateList>& result) {
    return result.found.empty() ? 0u : result.found.front()->dups.size();
  };
  const auto log = captureLog();

  auto first = bounded(kUnbounded);
  EXPECT_EQ(members(first->dups(nullptr)), kCopyCount) << "alone, a scan is whole";
  EXPECT_EQ(pool->pathBytes(), kCopyCount * pathBytes()) << "held until its result goes";
  {
    auto second = bounded(kUnbounded);
    EXPECT_EQ(members(second->dups(nullptr)), 2u) << "what the first holds is not there";
    EXPECT_TRUE(log->contains("Duplicates search left out: 3 files, " +
                              std::to_string(3 * pathBytes()) + " bytes of paths ("));
    EXPECT_TRUE(log->contains("; all such scans together hold at most "));
  }
  // With `first` reset and `second` gone at the end of its block, the pool holds nothing.
  first.reset();
  EXPECT_EQ(pool->pathBytes(), 0u);

  // Its walk collects 5 but keeps 2, so only 2 paths' bytes stay held in the pool.
  auto keepsTwo = bounded(2);
  EXPECT_EQ(members(keepsTwo->dups(nullptr)), 2u);
  EXPECT_EQ(pool->pathBytes(), 2 * pathBytes()) << "what its walk collected beyond is given back";
  // keepsTwo still holds 2, and 2 + 5 = 7 fits the pool exactly, so a new scan is whole.
  EXPECT_EQ(members(bounded(kUnbounded)->dups(nullptr)), kCopyCount);
}

// No scanBounds is set on this cleaner, so neither bound applies.
TEST_F(DuplicateSearchBoundsTest, WithoutBoundsEveryCopyIsKeptAndNothingIsSaidLeftOut) {
  const auto log = captureLog();

  const auto result = cleaner("Users/alice")->dups(nullptr);

  ASSERT_EQ(result.found.size(), 1u);
  EXPECT_EQ(result.found.front()->dups.size(), kCopyCount);
  EXPECT_FALSE(log->contains("left out"));
}

TEST_F(DuplicateSearchBoundsTest, TheCandidateListIsBoundedLikeTheSearch) {
  const auto log = captureLog();
  auto made = cleaner("Users/alice");
  // Collection is capped at 2 files while keeping is unbounded. `scan` therefore lists 2 files of
  // 4 bytes and logs the other 3 as left out.
  made->scanBounds = ScanBounds{{2, kUnbounded}, {kUnbounded, kUnbounded}, nullptr};

  const auto result = made->scan();

  EXPECT_EQ(result.found.size(), 2u);
  EXPECT_EQ(result.total, 2 * 4u);
  EXPECT_TRUE(log->contains("Duplicates search left out: 3 files, " +
                            std::to_string(3 * pathBytes()) + " bytes of paths ("));
}

} // namespace
} // namespace lmr::test
