// What the store keeps: the newest scan and purge runs of each group and user (with the sums
// of the pruned purges), the newest reported events.

#include "RunRecords.h"
#include "StoreTestFixture.h"
#include "support/PurgedOneAtATime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lmr {
namespace {

using test::groupRecord;
using test::MemoryStoreTest;
using test::rowsOf;
using test::StoreFileTest;
using test::subGroupRecord;

std::vector<double> createdOf(const std::vector<MOScanGroup>& groups) {
  std::vector<double> dates;
  for (const MOScanGroup& group : groups) {
    dates.push_back(group.created ? group.created->timeIntervalSince1970 : -1);
  }
  std::sort(dates.begin(), dates.end());
  return dates;
}

TEST_F(MemoryStoreTest, RunsKeepTheNewestOfEachGroupAndUser) {
  const auto system = ScanGroupName::system;
  for (int run = 1; run <= 6; ++run) {
    auto record = groupRecord(system, 1000 + run, "alice");
    record.subgroups.push_back(subGroupRecord(IPCShared::ScanSubGroupName::userCache, 10));
    store_->store(record, true, false);
    auto purge = groupRecord(system, 2000 + run, "alice", static_cast<std::uint64_t>(run));
    purge.subgroups.push_back(subGroupRecord(IPCShared::ScanSubGroupName::userCache, 1));
    store_->store(purge, false, true);
  }
  store_->store(groupRecord(system, 500, "bob"), true, false);
  store_->store(groupRecord(system, 600, "bob", 100), false, true);
  store_->store(groupRecord(ScanGroupName::leftovers, 600, "alice"), false, false);

  const auto groups = rowsOf<MOScanGroup>(store_->read(LMRData::entityNames.scanGroup));
  std::vector<MOScanGroup> aliceScans;
  std::vector<MOScanGroup> alicePurges;
  for (const MOScanGroup& group : groups) {
    if (group.userName == "alice" && group.name == "System") {
      (group.isPurge ? alicePurges : aliceScans).push_back(group);
    }
  }
  static_assert(LMRData::keptScanRuns == 3);
  static_assert(LMRData::keptPurgeRuns == 3);
  EXPECT_EQ(createdOf(aliceScans), (std::vector<double>{1004, 1005, 1006}));
  EXPECT_EQ(createdOf(alicePurges), (std::vector<double>{2004, 2005, 2006}));
  EXPECT_EQ(groups.size(), 3U + 3U + 2U + 1U);
  EXPECT_EQ(store_->read(LMRData::entityNames.scanSubGroup).size(), 3U + 3U)
      << "the sub-groups of the runs that went went with them";
  EXPECT_EQ(store_->read(LMRData::entityNames.backgroundScanResults).size(), 4U)
      << "background rows left without a group go";
  EXPECT_EQ(store_->loadLastScanGroup("System", "alice")->created, Date{1006});
}

// The totals and the cleaning history read the kept purge runs and the sums of the pruned ones:
// pruning changes neither.
TEST_F(MemoryStoreTest, PrunedPurgeRunsStillCountInTheTotals) {
  for (std::uint64_t run = 1; run <= 5; ++run) {
    store_->store(groupRecord(ScanGroupName::system, static_cast<double>(run), "alice", 10 * run),
                  false, true);
  }
  store_->store(groupRecord(ScanGroupName::system, 7, "bob", 1), false, true);
  store_->store(groupRecord(ScanGroupName::leftovers, 8, "alice", 2), false, true);

  EXPECT_EQ(store_->calcTotalCleaned("System"), 10U + 20 + 30 + 40 + 50 + 1);
  EXPECT_EQ(store_->calcTotalCleaned("Leftovers"), 2U);
  EXPECT_EQ(store_->prunedPurgeBytes(), (std::map<std::string, std::int64_t>{{"System", 30}}));
  const std::vector<PurgeRunSummary> history = store_->purgeHistory();
  ASSERT_EQ(history.size(), 3U + 1U + 1U);
  EXPECT_EQ(history.front().created, Date{3});
  EXPECT_EQ(history.back().created, Date{8});
}

// The background results take every purge run made after the newest scan out of it. Such a run
// stays while it names an item (by the key the results match it by) that no other run after the
// scan names; empty and repeated purges do not pile up; a newer scan lets the older runs go.
TEST_F(MemoryStoreTest, PurgeRunsAfterTheNewestScanStayWhileTheyNameAnItemNoOtherDoes) {
  using SubName = IPCShared::ScanSubGroupName;
  struct Case {
    SubName subgroup;
    test::AddItem add;
  };
  const Case cases[] = {
      {SubName::userCache, test::addSection},        {SubName::i18nSystem, test::addLanguage},
      {SubName::applications, test::addApplication}, {SubName::duplicates, test::addDuplicateSet},
      {SubName::bigFiles, test::addBigFile},
  };
  for (const Case& kind : cases) {
    SCOPED_TRACE(rawValue(kind.subgroup));
    store_ = LMRData::inMemory();
    const auto purgeRunDates = [&] {
      std::vector<double> dates;
      for (const PurgeRunSummary& run : store_->purgeHistory()) {
        dates.push_back(run.created ? run.created->timeIntervalSince1970 : -1);
      }
      return dates;
    };
    test::storeScanThenPurgesOneAtATime(*store_, ScanGroupName::system, kind.subgroup, kind.add,
                                        "fr");
    static_assert(LMRData::keptPurgeRuns == 3);
    EXPECT_EQ(purgeRunDates(), (std::vector<double>{202, 203, 204, 317, 318, 319}));
    EXPECT_EQ(store_->calcTotalCleaned("System"), 4U + 10U);

    test::storeItems(*store_, ScanGroupName::system, kind.subgroup, kind.add, 1000, {"nl"}, false);
    test::storeItems(*store_, ScanGroupName::system, kind.subgroup, kind.add, 1001, {}, true);
    EXPECT_EQ(purgeRunDates(), (std::vector<double>{318, 319, 1001}));
    EXPECT_EQ(store_->calcTotalCleaned("System"), 4U + 10U);
  }
}

// A Duplicates scan run for `user` holding one set of `files` copies behind paths of 4 KiB
// each, as a tree made to hold them gives: a page of the store (4 KiB) per file.
ScanGroupRecord deepCopiesRun(const std::string& user, double created, int files, bool untrusted) {
  auto record = groupRecord(ScanGroupName::duplicates, created, user);
  auto subGroup = subGroupRecord(IPCShared::ScanSubGroupName::duplicates, 1, user);
  auto set = std::make_shared<ModelDuplicate>("copy");
  set->size = 1;
  const std::string folder = "/Users/" + user + "/" + std::string(4000, 'd') + "/";
  for (int index = 0; index < files; ++index) {
    set->dups.push_back(test::fileAt(folder + std::to_string(index), 1, created));
  }
  subGroup.foundDups.push_back(set);
  record.subgroups.push_back(subGroup);
  record.untrusted = untrusted;
  return record;
}

std::vector<std::string> usersOfDuplicatesRuns(LMRData& store) {
  std::vector<std::string> users;
  for (const MOScanGroup& group : rowsOf<MOScanGroup>(store.read(LMRData::entityNames.scanGroup))) {
    if (group.name == "Duplicates") {
      users.push_back(group.userName.value_or(""));
    }
  }
  std::sort(users.begin(), users.end());
  return users;
}

// The runs of untrusted users draw from one allowance, however many users: the oldest go for a
// new one, whoever made them. The runs of trusted users and of the console user are neither
// counted nor dropped. The write-ahead log such a run filled is emptied once it is stored.
TEST_F(StoreFileTest, UntrustedUsersRunsTogetherStayWithinOneAllowance) {
  const auto log = captureLog();
  LMRData store;
  // Some 6 MiB each: two fit together, three do not.
  constexpr int files = 1400;
  store.store(deepCopiesRun("root", 1, files, false), true, false);
  const std::vector<std::string> untrusted = {"u1", "u2", "u3", "u4", "u5"};
  double created = 10;
  for (const std::string& user : untrusted) {
    store.store(deepCopiesRun(user, ++created, files, true), true, false);
    EXPECT_LE(std::filesystem::file_size(storePath() + "-wal"), 4u << 20) << user;
  }
  store.store(deepCopiesRun("console", ++created, files, false), true, false);

  EXPECT_EQ(usersOfDuplicatesRuns(store),
            (std::vector<std::string>{"console", "root", "u4", "u5"}));
  EXPECT_EQ(log->count("Stored Duplicates run of u"), 3u)
      << testing::PrintToString(log->messages());
  EXPECT_TRUE(log->contains("Stored Duplicates run of u1 dropped ("));
  EXPECT_EQ(store.read(LMRData::entityNames.backgroundScanResults).size(), 4u)
      << "the background rows of the runs that went went with them";
  EXPECT_TRUE(store.loadLastScanGroup("Duplicates", "u5").has_value());
  EXPECT_FALSE(store.loadLastScanGroup("Duplicates", "u3").has_value());
}

// Whatever a run writes into the write-ahead log past its 4 MiB goes once the run is stored,
// whoever it was made for: a large scan run, a large purge run, and scan runs past the kept ones
// (each writes its own pages and frees those of the run it replaces). A small run leaves the log
// to be reused, so that a loop of them pays for no checkpoint each.
TEST_F(StoreFileTest, EveryRunLeavesTheLogWithinItsLimit) {
  struct Case {
    const char* name;
    const char* user;
    int files;
    bool purge;
    int runs;
  };
  // Some 6 MiB each, and one page.
  const Case cases[] = {
      {"a large scan run", "root", 1400, false, 1},
      {"a large purge run", "root", 1400, true, 1},
      {"large scan runs past the kept ones", "admin", 1400, false, LMRData::keptScanRuns + 1},
      {"a small scan run", "alice", 1, false, 1}};
  LMRData store;
  const std::string log = storePath() + "-wal";
  double created = 0;
  for (const Case& kind : cases) {
    SCOPED_TRACE(kind.name);
    for (int run = 0; run < kind.runs; ++run) {
      store.store(deepCopiesRun(kind.user, ++created, kind.files, false), !kind.purge, kind.purge);
      EXPECT_LE(std::filesystem::file_size(log), 4u << 20) << "run " << run + 1;
    }
  }
  EXPECT_GT(std::filesystem::file_size(log), 0u) << "the small run's log was not emptied";
  EXPECT_EQ(usersOfDuplicatesRuns(store),
            (std::vector<std::string>{"admin", "admin", "admin", "alice", "root", "root"}));
}

// One run larger than the whole allowance is not stored, and leaves what was stored as it was.
TEST_F(MemoryStoreTest, AnUntrustedRunLargerThanTheAllowanceIsNotStored) {
  store_->store(deepCopiesRun("u1", 1, 100, true), true, false);
  const std::string failure = test::failureMessageOf(
      [&] { store_->store(deepCopiesRun("u2", 2, 5000, true), true, false); });

  EXPECT_NE(failure.find("the Duplicates run of u2 takes "), std::string::npos) << failure;
  EXPECT_EQ(usersOfDuplicatesRuns(*store_), (std::vector<std::string>{"u1"}));
}

TEST_F(MemoryStoreTest, ReportedEventsKeepTheNewest) {
  constexpr int extra = 5;
  for (int index = 0; index < LMRData::keptEvents + extra; ++index) {
    store_->addEvent(Date{static_cast<double>(index)}, "a", "c", std::to_string(index));
  }

  const auto events = rowsOf<MOReportedEvents>(store_->read(LMRData::entityNames.reportedEvents));
  ASSERT_EQ(events.size(), static_cast<std::size_t>(LMRData::keptEvents));
  EXPECT_EQ(events.front().name, std::to_string(extra));
  EXPECT_EQ(events.back().name, std::to_string(LMRData::keptEvents + extra - 1));
}

} // namespace
} // namespace lmr
