#include "DuplicateFixture.h"
#include "dispatch/WorkItem.h"
#include "platform/linux/LinuxDigest.h"
#include "sanitizers/DuplicateSanitizerSearch.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <atomic>
#include <ostream>

namespace lmr::test {
namespace {

using testing::IsEmpty;

// Three candidates: a pair and a file of its own size. The search tests for cancellation
// before each of the three models (checks 1 to 3), then after the models (4) and the distinct
// sizes (5), before reading each file of the pair (6 and 7: the files are short, read in one
// block), after the raw sets (8) and after the filtering (9).
class DuplicateSearchCancellationTest : public DuplicateTest {
protected:
  DuplicateSearchCancellationTest() {
    sandbox_.writeFile(kPair1, "pair");
    sandbox_.writeFile(kPair2, "pair");
    sandbox_.writeFile(kSingle, "single");
  }

  // The file at `relative` as the walk would list it.
  DuplicateCandidate candidate(const char* relative, std::uint64_t size) const {
    struct stat status {};
    EXPECT_EQ(::stat(path(relative).c_str(), &status), 0) << relative;
    platform::FileStatus examined;
    examined.kind = platform::ItemKind::regularFile;
    examined.size = size;
    return {path(relative),
            size,
            {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
            examined};
  }

  std::vector<DuplicateCandidate> candidates() const {
    return {candidate(kPair1, 4), candidate(kPair2, 4), candidate(kSingle, 6)};
  }

  static constexpr const char* kPair1 = "Users/alice/Documents/pair1";
  static constexpr const char* kPair2 = "Users/alice/Documents/pair2";
  static constexpr const char* kSingle = "Users/alice/Documents/single";
  static constexpr const char* kBig1 = "Users/alice/Documents/big1";
  static constexpr const char* kBig2 = "Users/alice/Documents/big2";
};

struct CheckCase {
  int cancelledFromCheck;
  // The last line logged before the search gave up, and the first it did not log.
  const char* lastLine;
  const char* missingLine;
  int pairReads;
};

void PrintTo(const CheckCase& test, std::ostream* out) {
  *out << "cancelled from check " << test.cancelledFromCheck;
}

class CancelledAtEachCheck : public DuplicateSearchCancellationTest,
                             public testing::WithParamInterface<CheckCase> {};

TEST_P(CancelledAtEachCheck, GivesNothingAndLogsNothingMore) {
  const CheckCase& test = GetParam();
  const auto log = captureLog();
  std::atomic<int> checks{0};
  const DuplicateSanitizerSearch search([&] { return ++checks >= test.cancelledFromCheck; });

  const auto result = search.run(candidates());

  EXPECT_EQ(result.total, 0u);
  EXPECT_THAT(result.found, IsEmpty());
  EXPECT_TRUE(log->contains(test.lastLine));
  EXPECT_FALSE(log->contains(test.missingLine));
  // No file is read before the sizes are known, nor once the search is cancelled.
  EXPECT_EQ(digest_->readCount(path(kPair1)), test.pairReads);
  EXPECT_EQ(digest_->readCount(path(kSingle)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    DuplicateSearch, CancelledAtEachCheck,
    testing::Values(CheckCase{1, "Found 3 files.", "Created", 0},
                    CheckCase{2, "Found 3 files.", "Created", 0},
                    CheckCase{3, "Found 3 files.", "Created", 0},
                    CheckCase{4, "Created 3 FileModels", "Unique sizes", 0},
                    CheckCase{5, "Unique sizes contains 2 elements", "raw dups", 0},
                    CheckCase{6, "Unique sizes contains 2 elements", "raw dups", 0},
                    CheckCase{8, "Found 2 raw dups", "filtered dups", 1},
                    CheckCase{9, "Found 1 filtered dups", "Common size", 1}),
    [](const testing::TestParamInfo<CheckCase>& info) {
      return "FromCheck" + std::to_string(info.param.cancelledFromCheck);
    });

TEST_F(DuplicateSearchCancellationTest, ASearchNeverCancelledChecksNineTimes) {
  std::atomic<int> checks{0};
  const DuplicateSanitizerSearch search([&] {
    ++checks;
    return false;
  });
  const auto result = search.run(candidates());
  EXPECT_EQ(checks, 9);
  EXPECT_EQ(result.total, 8u);
  EXPECT_EQ(memberSets(result.found), (std::vector<std::vector<std::string>>{{kPair1, kPair2}}));
}

// A pair of files of several blocks each: a cancellation that comes once their digests have
// begun stops them between two blocks, and the search gives nothing.
TEST_F(DuplicateSearchCancellationTest, ACancellationDuringTheDigestsStopsThemBetweenBlocks) {
  const std::string content(3 * platform::LinuxDigest::blockSize + 1, 'd');
  sandbox_.writeFile(kBig1, content);
  sandbox_.writeFile(kBig2, content);
  const auto log = captureLog();
  // Cancelled as soon as a whole digest has been asked for (the fingerprints come first).
  const DuplicateSanitizerSearch search(
      [&] { return digest_->readCount(path(kBig1)) + digest_->readCount(path(kBig2)) > 0; });

  const auto result =
      search.run({candidate(kBig1, content.size()), candidate(kBig2, content.size())});

  EXPECT_EQ(result.total, 0u);
  EXPECT_THAT(result.found, IsEmpty());
  EXPECT_GE(digest_->readCount(path(kBig1)) + digest_->readCount(path(kBig2)), 1);
  EXPECT_EQ(digest_->finishedCount(), 0);
  EXPECT_FALSE(log->contains("raw dups"));
}

TEST_F(DuplicateSearchCancellationTest, ACancelledRequestIsStillWalkedButBuildsNoModel) {
  const auto log = captureLog();
  const auto item = dispatch::WorkItem::make([] {});
  item->cancel();

  const auto result = cleaner("Users/alice")->dups(item);

  EXPECT_EQ(result.total, 0u);
  EXPECT_THAT(result.found, IsEmpty());
  EXPECT_TRUE(log->contains("Found 3 files."));
  EXPECT_EQ(metadata_->queryCount(), 0);
}

} // namespace
} // namespace lmr::test
