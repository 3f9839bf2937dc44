// What the store keeps: the newest scan runs of each group and user, every purge run, the
// newest reported events.

#include "RunRecords.h"
#include "StoreTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lmr {
namespace {

using test::groupRecord;
using test::MemoryStoreTest;
using test::rowsOf;
using test::subGroupRecord;

std::vector<double> createdOf(const std::vector<MOScanGroup>& groups) {
  std::vector<double> dates;
  for (const MOScanGroup& group : groups) {
    dates.push_back(group.created ? group.created->timeIntervalSince1970 : -1);
  }
  std::sort(dates.begin(), dates.end());
  return dates;
}

TEST_F(MemoryStoreTest, ScanRunsKeepTheNewestOfEachGroupAndUserAndEveryPurgeRun) {
  const auto system = ScanGroupName::system;
  for (int run = 1; run <= 6; ++run) {
    auto record = groupRecord(system, 1000 + run, "alice");
    record.subgroups.push_back(subGroupRecord(IPCShared::ScanSubGroupName::userCache, 10));
    store_->store(record, true, false);
    store_->store(groupRecord(system, 2000 + run, "alice"), false, true);
  }
  store_->store(groupRecord(system, 500, "bob"), true, false);
  store_->store(groupRecord(ScanGroupName::leftovers, 600, "alice"), false, false);

  const auto groups = rowsOf<MOScanGroup>(store_->read(LMRData::entityNames.scanGroup));
  std::vector<MOScanGroup> aliceScans;
  std::vector<MOScanGroup> purges;
  for (const MOScanGroup& group : groups) {
    if (group.isPurge) {
      purges.push_back(group);
    } else if (group.userName == "alice" && group.name == "System") {
      aliceScans.push_back(group);
    }
  }
  static_assert(LMRData::keptScanRuns == 3);
  EXPECT_EQ(createdOf(aliceScans), (std::vector<double>{1004, 1005, 1006}));
  EXPECT_EQ(purges.size(), 6U) << "the history and the totals read every purge run";
  EXPECT_EQ(groups.size(), 3U + 6U + 2U);
  EXPECT_EQ(store_->read(LMRData::entityNames.scanSubGroup).size(), 3U)
      << "the sub-groups of the runs that went went with them";
  EXPECT_EQ(store_->read(LMRData::entityNames.backgroundScanResults).size(), 4U)
      << "background rows left without a group go";
  EXPECT_EQ(store_->loadLastScanGroup("System", "alice")->created, Date{1006});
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
