/*
 * Exercises the read side of LMRData: loadLastScanGroup, purgeHistory, calcTotalCleaned,
 * lastBackgroundScanDate and the general read with sort key, direction, limit and predicate. Most
 * tests store plain runs through storeRun and then query them. The parameterised suites vary the
 * order in which runs are stored and feed read arguments it must refuse.
 */
#include "RunRecords.h"
#include "StoreTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <ostream>

namespace lmr {
namespace {

using test::failureMessageOf;
using test::fatalMessageOf;
using test::MemoryStoreTest;
using test::rowsOf;
using test::StoreFileTest;

// One run to store. purge picks a purge run over a scan run. An empty user stands for runs made
// for no particular user. size is the run's total, read back as the group's signed size.
struct StoredRun {
  ScanGroupName name;
  double created;
  bool purge;
  std::string user;
  std::uint64_t size;
};

// The second argument is false, so no background row is made for the run. The third argument marks
// a purge run. The stored group row is returned.
MOScanGroup storeRun(LMRData& store, const StoredRun& run) {
  return store.store(test::groupRecord(run.name, run.created, run.user, run.size), false,
                     run.purge);
}

// The parameter is an order of indices into the four runs of the test below.
class LastScanOrderTest : public MemoryStoreTest,
                          public testing::WithParamInterface<std::array<int, 4>> {};

TEST_P(LastScanOrderTest, NewestScanOfTheGroupWinsWhateverTheOrderOfStoring) {
  // The newest scan is the one at 300, with size 3. The purge at 400 is newer but is not a scan,
  // so in every storing order the answer stays 300. The Leftovers run at 500 belongs to another
  // group and is ignored as well.
  const std::array<StoredRun, 4> runs{{{ScanGroupName::system, 100, false, "alice", 1},
                                       {ScanGroupName::system, 300, false, "alice", 3},
                                       {ScanGroupName::system, 200, false, "alice", 2},
                                       {ScanGroupName::system, 400, true, "alice", 4}}};
  for (int index : GetParam()) {
    storeRun(*store_, runs[static_cast<std::size_t>(index)]);
  }
  storeRun(*store_, {ScanGroupName::leftovers, 500, false, "alice", 5});

  const auto last = store_->loadLastScanGroup("System");

  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->size, 3);
  EXPECT_EQ(last->created, Date{300});
}

INSTANTIATE_TEST_SUITE_P(Orders, LastScanOrderTest,
                         testing::Values(std::array<int, 4>{0, 1, 2, 3},
                                         std::array<int, 4>{3, 2, 1, 0},
                                         std::array<int, 4>{1, 3, 0, 2},
                                         std::array<int, 4>{2, 0, 3, 1}));

// With no name, every group counts. The Memory run at 400 is a purge, so the Duplicates scan at
// 300 is the newest.
TEST_F(MemoryStoreTest, EmptyNameGivesTheNewestScanOfAnyGroup) {
  storeRun(*store_, {ScanGroupName::system, 100, false, "", 1});
  storeRun(*store_, {ScanGroupName::duplicates, 300, false, "", 2});
  storeRun(*store_, {ScanGroupName::memory, 400, true, "", 3});

  const auto last = store_->loadLastScanGroup();

  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->name, "Duplicates");
}

// Both runs have created 100, and the one stored later (size 2) is returned.
TEST_F(MemoryStoreTest, RunsOfTheSameTimeGoByTheOrderOfStoring) {
  storeRun(*store_, {ScanGroupName::system, 100, false, "", 1});
  storeRun(*store_, {ScanGroupName::system, 100, false, "", 2});

  EXPECT_EQ(store_->loadLastScanGroup("System")->size, 2);
}

// A group holding only purge rows has no last scan. The miss is logged with the group name and the
// failure text.
TEST_F(StoreFileTest, OnlyPurgeRowsGiveNoScanAndALogLine) {
  const auto log = captureLog();
  LMRData store;
  storeRun(store, {ScanGroupName::duplicates, 100, true, "", 1});

  EXPECT_FALSE(store.loadLastScanGroup("Duplicates").has_value());

  EXPECT_TRUE(log->contains("loading Duplicates"));
  // The generic form quotes the text and escapes its apostrophe.
  EXPECT_TRUE(log->contains("\"Couldn\\'t load last MOScanGroup\""));
}

// alice's row at 300 is a purge, so her newest scan is the one at 100 (size 1). carol has no rows,
// and alice has none in Leftovers. Without a user, bob's scan at 200 is the newest.
TEST_F(MemoryStoreTest, LastScanOfAUserIgnoresOtherUsersRuns) {
  storeRun(*store_, {ScanGroupName::system, 100, false, "alice", 1});
  storeRun(*store_, {ScanGroupName::system, 200, false, "bob", 2});
  storeRun(*store_, {ScanGroupName::system, 300, true, "alice", 3});

  EXPECT_EQ(store_->loadLastScanGroup("System", "alice")->size, 1);
  EXPECT_EQ(store_->loadLastScanGroup("System", "bob")->size, 2);
  EXPECT_FALSE(store_->loadLastScanGroup("System", "carol").has_value());
  EXPECT_FALSE(store_->loadLastScanGroup("Leftovers", "alice").has_value());
  EXPECT_EQ(store_->loadLastScanGroup("System")->size, 2);
}

// Stored out of order on purpose. The history holds the purge runs of every group sorted by
// created, with the scan at 250 left out: sizes 1, 2, 3 for 100, 200, 300.
TEST_F(MemoryStoreTest, PurgeHistoryIsEveryPurgeRunOldestFirst) {
  storeRun(*store_, {ScanGroupName::system, 300, true, "", 3});
  storeRun(*store_, {ScanGroupName::system, 250, false, "", 99});
  storeRun(*store_, {ScanGroupName::leftovers, 100, true, "", 1});
  storeRun(*store_, {ScanGroupName::system, 200, true, "", 2});

  const auto history = store_->purgeHistory();

  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].size, 1);
  EXPECT_EQ(history[0].name, "Leftovers");
  EXPECT_EQ(history[0].created, Date{100});
  EXPECT_EQ(history[1].size, 2);
  EXPECT_EQ(history[2].size, 3);
  EXPECT_EQ(history[2].created, Date{300});
}

TEST_F(MemoryStoreTest, PurgeHistoryOfAnEmptyStoreIsEmpty) {
  EXPECT_TRUE(store_->purgeHistory().empty());
}

// Only System purge runs are summed, whatever their user: 10 + 20 = 30. The scan of 1000 is left
// out. Names match exactly, so "system" gives 0, and an empty store gives 0.
TEST_F(MemoryStoreTest, TotalCleanedAddsThePurgeRunsOfTheGroupOnly) {
  EXPECT_EQ(store_->calcTotalCleaned("System"), 0u);
  storeRun(*store_, {ScanGroupName::system, 100, true, "", 10});
  storeRun(*store_, {ScanGroupName::system, 200, true, "bob", 20});
  storeRun(*store_, {ScanGroupName::system, 300, false, "", 1000});
  storeRun(*store_, {ScanGroupName::leftovers, 400, true, "", 500});

  EXPECT_EQ(store_->calcTotalCleaned("System"), 30u);
  EXPECT_EQ(store_->calcTotalCleaned("system"), 0u);
  EXPECT_EQ(store_->calcTotalCleaned("Leftovers"), 500u);
}

// largest is 2^63 − 1. Two of them make 2^64 − 2, which still fits in an unsigned 64-bit total. A
// third would pass 2^64 − 1, so the total stops there instead of wrapping.
TEST_F(MemoryStoreTest, TotalCleanedStopsAtTheLargestCount) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  storeRun(*store_, {ScanGroupName::memory, 1, true, "", largest});
  storeRun(*store_, {ScanGroupName::memory, 2, true, "", largest});
  EXPECT_EQ(store_->calcTotalCleaned("Memory"), 2 * largest);

  storeRun(*store_, {ScanGroupName::memory, 3, true, "", largest});
  EXPECT_EQ(store_->calcTotalCleaned("Memory"), std::numeric_limits<std::uint64_t>::max());
}

// Even after a scan-request run is stored, no background scan date is reported.
TEST_F(MemoryStoreTest, LastBackgroundScanDateIsNeverKnown) {
  store_->store(test::groupRecord(ScanGroupName::system, 100), true, false);

  EXPECT_FALSE(store_->lastBackgroundScanDate().has_value());
}

// Sorted by created, the rows are bob 100 scan (2), alice 200 scan (1), alice 300 purge (3), bob
// 400 purge (4), alice 500 purge (5) and Leftovers 600 purge (6).
class SortedReadTest : public MemoryStoreTest {
protected:
  void SetUp() override {
    storeRun(*store_, {ScanGroupName::system, 200, false, "alice", 1});
    storeRun(*store_, {ScanGroupName::system, 100, false, "bob", 2});
    storeRun(*store_, {ScanGroupName::system, 300, true, "alice", 3});
    storeRun(*store_, {ScanGroupName::system, 400, true, "bob", 4});
    storeRun(*store_, {ScanGroupName::system, 500, true, "alice", 5});
    storeRun(*store_, {ScanGroupName::leftovers, 600, true, "alice", 6});
  }

  // Reads group rows sorted by created in the given direction, cut to limit, and filtered by the
  // predicate if one is given. The sizes come back in the order read.
  std::vector<std::int64_t> sizes(bool direction, int limit,
                                  const std::optional<Predicate>& predicate) {
    std::vector<std::int64_t> result;
    for (const auto& row : rowsOf<MOScanGroup>(store_->read(
             LMRData::entityNames.scanGroup, "created", direction, limit, predicate))) {
      result.push_back(row.size);
    }
    return result;
  }
};

// A limit of 0 or −1 gives every row, while 1 and 2 cut the result to that many.
TEST_F(SortedReadTest, LimitAndDirection) {
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(sizes(LMRData::asc, 0, std::nullopt), (V{2, 1, 3, 4, 5, 6}));
  EXPECT_EQ(sizes(LMRData::desc, 0, std::nullopt), (V{6, 5, 4, 3, 1, 2}));
  EXPECT_EQ(sizes(LMRData::desc, 1, std::nullopt), (V{6}));
  EXPECT_EQ(sizes(LMRData::asc, 2, std::nullopt), (V{2, 1}));
  EXPECT_EQ(sizes(LMRData::asc, -1, std::nullopt).size(), 6u);
}

// alice's newest System scan is the one at 200 (size 1). System purges after 200 are 500, 400, 300
// newest first; the Leftovers purge at 600 is excluded by group. Adding alice leaves 500 and 300.
TEST_F(SortedReadTest, BackgroundQueriesOfOneUser) {
  using V = std::vector<std::int64_t>;
  const auto newest =
      sizes(LMRData::desc, 1,
            LMRData::ofGroup("System") && LMRData::scanRuns() && LMRData::ofUser("alice"));
  EXPECT_EQ(newest, (V{1}));
  EXPECT_EQ(
      sizes(LMRData::desc, 0,
            LMRData::ofGroup("System") && LMRData::purgeRuns() && LMRData::createdAfter(Date{200})),
      (V{5, 4, 3}));
  EXPECT_EQ(sizes(LMRData::desc, 0,
                  LMRData::ofGroup("System") && LMRData::purgeRuns() &&
                      LMRData::createdAfter(Date{200}) && LMRData::ofUser("alice")),
            (V{5, 3}));
}

// Quote characters inside a value stay part of the value compared, so no stored name or user
// matches and nothing is returned.
TEST_F(SortedReadTest, ValuesAreDataNotSql) {
  EXPECT_TRUE(sizes(LMRData::asc, 0, LMRData::ofGroup("System' OR '1'='1")).empty());
  EXPECT_TRUE(sizes(LMRData::asc, 0, LMRData::ofUser("x\" OR 1=1 --")).empty());
}

TEST_F(SortedReadTest, EmptyValueAsksForNoValue) {
  // This row has a size but no name attribute at all.
  store_->write(LMRData::entityNames.scanGroup, {{"size", std::int64_t{77}}});

  // Comparing with std::monostate asks whether there is a value. equal matches only the nameless
  // row (77), and notEqual matches the six named runs.
  EXPECT_EQ(sizes(LMRData::asc, 0, Predicate::equal("name", std::monostate{})),
            (std::vector<std::int64_t>{77}));
  EXPECT_EQ(sizes(LMRData::asc, 0,
                  Predicate::compare("name", Predicate::Operator::notEqual, std::monostate{}))
                .size(),
            6u);
}

// One refused read. name labels the case in test output, and sortBy and predicate are passed to
// read as given.
struct BadRead {
  const char* name;
  std::string sortBy;
  Predicate predicate;
};

// gtest calls this to print the case by its name instead of its bytes.
void PrintTo(const BadRead& read, std::ostream* stream) {
  *stream << read.name;
}

class BadReadTest : public MemoryStoreTest, public testing::WithParamInterface<BadRead> {};

// Each bad argument comes back as a failure carrying the entity name, not as a fatal end.
TEST_P(BadReadTest, FailsAsAFailedFetch) {
  const std::string message = failureMessageOf([&] {
    store_->read(LMRData::entityNames.scanGroup, GetParam().sortBy, LMRData::asc, 0,
                 GetParam().predicate);
  });

  EXPECT_TRUE(message.starts_with("Can't read entity MOScanGroup: ")) << message;
}

// The cases are a sort key that is no attribute, a relationship used as a sort key, a misspelt
// attribute in a predicate, and an ordering comparison against no value.
INSTANTIATE_TEST_SUITE_P(
    Reads, BadReadTest,
    testing::Values(BadRead{"unknownSortKey", "id; DROP TABLE MOScanGroup", LMRData::scanRuns()},
                    BadRead{"relationshipAsSortKey", "scanSubGroups", LMRData::scanRuns()},
                    BadRead{"unknownAttribute", "created", Predicate::equal("nmae", "System")},
                    BadRead{"orderAgainstNoValue", "created",
                            Predicate::greaterThan("created", std::monostate{})}));

} // namespace
} // namespace lmr
