#include "DuplicateFixture.h"
#include "dispatch/WorkItem.h"
#include "sanitizers/DuplicateSanitizerSearch.h"

#include <gmock/gmock.h>

#include <atomic>
#include <ostream>

namespace lmr::test {
namespace {

using testing::IsEmpty;

// Three candidates: a pair and a file of its own size. The search tests for cancellation
// before each of the three models (checks 1 to 3), then after the models (4), the distinct
// sizes (5), the raw sets (6) and the filtering (7).
class DuplicateSearchCancellationTest : public DuplicateTest {
protected:
  DuplicateSearchCancellationTest() {
    sandbox_.writeFile(kPair1, "pair");
    sandbox_.writeFile(kPair2, "pair");
    sandbox_.writeFile(kSingle, "single");
  }

  std::vector<DuplicateCandidate> candidates() const {
    return {{path(kPair1), 4}, {path(kPair2), 4}, {path(kSingle), 6}};
  }

  static constexpr const char* kPair1 = "Users/alice/Documents/pair1";
  static constexpr const char* kPair2 = "Users/alice/Documents/pair2";
  static constexpr const char* kSingle = "Users/alice/Documents/single";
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
  // Reading the files is never interrupted, and no file is read before the sizes are known.
  EXPECT_EQ(digest_->readCount(path(kPair1)), test.pairReads);
  EXPECT_EQ(digest_->readCount(path(kSingle)), 0);
}

INSTANTIATE_TEST_SUITE_P(DuplicateSearch, CancelledAtEachCheck,
                         testing::Values(CheckCase{1, "Found 3 files.", "Created", 0},
                                         CheckCase{2, "Found 3 files.", "Created", 0},
                                         CheckCase{3, "Found 3 files.", "Created", 0},
                                         CheckCase{4, "Created 3 FileModels", "Unique sizes", 0},
                                         CheckCase{5, "Unique sizes contains 2 elements",
                                                   "raw dups", 0},
                                         CheckCase{6, "Found 2 raw dups", "filtered dups", 1},
                                         CheckCase{7, "Found 1 filtered dups", "Common size", 1}),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                           return "FromCheck" + std::to_string(info.param.cancelledFromCheck);
                         });

TEST_F(DuplicateSearchCancellationTest, ASearchNeverCancelledChecksSevenTimes) {
  std::atomic<int> checks{0};
  const DuplicateSanitizerSearch search([&] {
    ++checks;
    return false;
  });
  const auto result = search.run(candidates());
  EXPECT_EQ(checks, 7);
  EXPECT_EQ(result.total, 8u);
  EXPECT_EQ(memberSets(result.found), (std::vector<std::vector<std::string>>{{kPair1, kPair2}}));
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
