/*
 * Checks what Sanitizer::scan reports for a list of roots: a total in bytes and a map from each
 * root's path to the bytes under it. cleanerOf turns sandbox-relative paths into folder URLs
 * before it builds the cleaner. The cases cover hidden files and package contents, links, empty
 * and missing roots, a root named twice, entries whose size cannot be read, and the folder
 * cleaner's other findings.
 */
#include "sanitizers/Sanitizer.h"

#include "SanitizerFixture.h"

namespace lmr::test {
namespace {

class SanitizerScanTest : public SanitizerTest {
protected:
  Sanitizer cleanerOf(std::initializer_list<std::string_view> folders) {
    std::vector<URL> dirs;
    for (std::string_view folder : folders) {
      dirs.push_back(sandbox_.folderURL(folder));
    }
    return Sanitizer(std::move(dirs));
  }
};

TEST_F(SanitizerScanTest, CountsHiddenFilesAndPackageContentsButNeverFollowsLinks) {
  sandbox_.writeFileOfSize("Library/Caches/com.example/cache.db", 100);
  sandbox_.writeFileOfSize("Library/Caches/.hidden", 20);
  sandbox_.writeFileOfSize("Library/Caches/Tool.app/Contents/MacOS/Tool", 3);
  sandbox_.makeDirectories("Library/Caches/empty");
  // Big content reachable only through links: none of it counts.
  sandbox_.writeFileOfSize("Users/big/file", 5000);
  sandbox_.makeSymlink(sandbox_.path("Users/big"), "Library/Caches/folderLink");
  sandbox_.makeSymlink(sandbox_.path("Users/big/file"), "Library/Caches/fileLink");
  sandbox_.makeSymlink("nowhere", "Library/Caches/dangling");
  sandbox_.writeFileOfSize("var/log/system.log", 7);

  Sanitizer cleaner = cleanerOf({"Library/Caches", "var/log"});
  const auto result = cleaner.scan();

  // Caches counts 100 + 20 + 3 = 123 and var/log 7, so 130 in all. The 5000 bytes behind
  // folderLink and fileLink, and the dangling link, add nothing.
  EXPECT_EQ(result.total, 130u);
  EXPECT_EQ(result.found,
            sizes({{sandbox_.path("Library/Caches"), 123}, {sandbox_.path("var/log"), 7}}));
}

TEST_F(SanitizerScanTest, FoldersWithoutBytesOrThatAreMissingHaveNoEntry) {
  sandbox_.writeFile("Library/Caches/empty-file");
  sandbox_.makeDirectories("var/log/empty/deeper");
  sandbox_.writeFileOfSize("var/log/notAFolder", 10);

  // A cleaner with no roots scans to zero.
  EXPECT_EQ(Sanitizer({}).scan().total, 0u);
  Sanitizer cleaner =
      cleanerOf({"Library/Caches", "var/log/empty", "missing", "var/log/notAFolder"});
  const auto result = cleaner.scan();
  EXPECT_EQ(result.total, 0u);
  EXPECT_TRUE(result.found.empty());
}

// "tmp" -> "private/tmp", as on macOS: measured as the folder a purge of that key would empty.
TEST_F(SanitizerScanTest, ARootBehindALinkOfTheLayoutIsMeasuredAsItsTarget) {
  sandbox_.writeFileOfSize("private/tmp/session/file", 10);
  Sanitizer cleaner = cleanerOf({"tmp"});
  // The entry stays under tmp, the path as given, though the 10 bytes lie under private/tmp.
  EXPECT_EQ(cleaner.scan().found, sizes({{sandbox_.path("tmp"), 10}}));
}

TEST_F(SanitizerScanTest, ARootListedTwiceCountsTwiceWithOneEntry) {
  sandbox_.writeFileOfSize("var/log/a.log", 40);
  Sanitizer cleaner = cleanerOf({"var/log", "var/log/"});
  const auto result = cleaner.scan();
  // var/log and var/log/ are each walked, so the total doubles 40 to 80. found keeps one entry of
  // 40.
  EXPECT_EQ(result.total, 80u);
  EXPECT_EQ(result.found, sizes({{sandbox_.path("var/log"), 40}}));
}

TEST_F(SanitizerScanTest, AnEntryThatCannotBeMeasuredIsLoggedAndLeftOut) {
  const auto log = captureLog();
  sandbox_.writeFileOfSize("var/log/readable.log", 10);
  sandbox_.writeFileOfSize("var/log/broken.log", 1000);
  fileSystem_->failSize(sandbox_.path("var/log/broken.log"));

  Sanitizer cleaner = cleanerOf({"var/log"});
  const auto result = cleaner.scan();

  // broken.log's 1000 bytes are left out, so the root reports only 10, and that sum is what gets
  // logged for it.
  EXPECT_EQ(result.total, 10u);
  EXPECT_EQ(log->count("Something happen with " +
                       URL::fileURL(sandbox_.path("var/log/broken.log")).absoluteString()),
            1u);
  EXPECT_TRUE(log->contains("Folder: " + sandbox_.path("var/log") + " -> 10 bytes"));
}

TEST_F(SanitizerScanTest, AFolderThatCannotBeWalkedIsSkippedSilently) {
  sandbox_.writeFileOfSize("var/log/a.log", 10);
  sandbox_.writeFileOfSize("Library/Caches/b", 5);
  // Sizing the root itself fails, so var/log has no entry and only Caches' 5 bytes count.
  fileSystem_->failSize(sandbox_.path("var/log"));
  Sanitizer cleaner = cleanerOf({"var/log", "Library/Caches"});
  const auto result = cleaner.scan();
  EXPECT_EQ(result.total, 5u);
  EXPECT_EQ(result.found, sizes({{sandbox_.path("Library/Caches"), 5}}));
}

TEST_F(SanitizerScanTest, TheOtherFindingsOfAFolderCleanerAreEmpty) {
  sandbox_.writeFileOfSize("var/log/a.log", 10);
  Sanitizer cleaner = cleanerOf({"var/log"});
  const auto workItem = dispatch::WorkItem::make([] {});
  // The no-argument purge frees 0, and dups, apps and langs all come back empty for a folder
  // cleaner.
  EXPECT_EQ(cleaner.purge(), 0u);
  const auto duplicates = cleaner.dups(workItem);
  EXPECT_EQ(duplicates.total, 0u);
  EXPECT_TRUE(duplicates.found.empty());
  const auto applications = cleaner.apps(workItem);
  EXPECT_EQ(applications.total, 0u);
  EXPECT_TRUE(applications.found.empty());
  const auto languages = cleaner.langs(workItem);
  EXPECT_EQ(languages.total, 0u);
  EXPECT_TRUE(languages.found.empty());
}

} // namespace
} // namespace lmr::test
