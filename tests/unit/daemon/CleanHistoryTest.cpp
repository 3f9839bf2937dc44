/*
 * Checks how purge runs become the cleaning-history table and its message parameters. Each named
 * group gets its latest kept purge and a total that adds the group's pruned sum, stops at the
 * largest int64 instead of wrapping, and for Memory is the physical memory from the callback. Runs
 * without a name, and pruned sums of groups with no kept run, make no entry.
 */
#include "daemon/CleanHistory.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace lmr {
namespace {

using nlohmann::json;

PurgeRunSummary purgeRun(const char* name, std::int64_t size, double created) {
  return {name, size, Date{created}};
}

const std::map<std::string, std::int64_t> nothingPruned;

// Passed as the physical-memory source where no Memory purge exists, so any call to it fails the
// test.
std::uint64_t noMemoryAsked() {
  ADD_FAILURE() << "the physical memory was asked for without a Memory purge";
  return 0;
}

TEST(CleanHistoryTest, EachGroupKeepsItsLatestPurgeAndTheSumOfAll) {
  const std::vector<PurgeRunSummary> purges = {
      purgeRun("Leftovers", 10, 100), purgeRun("System", 5, 150), purgeRun("Leftovers", 20, 200),
      purgeRun("Leftovers", 30, 300)};

  // Leftovers: total 10 + 20 + 30 = 60, last 30 at 300. System: total 5.
  const std::vector<CleanHistory> table = cleanHistoryTable(purges, nothingPruned, noMemoryAsked);

  ASSERT_EQ(table.size(), 2U);
  EXPECT_EQ(table[0].name, "Leftovers");
  EXPECT_EQ(table[0].lastCleanedBytes, 30);
  EXPECT_EQ(table[0].totalCleanedBytes, 60);
  EXPECT_EQ(table[0].lastCleanedTimestamp, Date{300});
  EXPECT_EQ(table[1].name, "System");
  EXPECT_EQ(table[1].totalCleanedBytes, 5);
}

// What the pruned runs of a group had cleaned counts in its total; the latest purge is a kept one.
TEST(CleanHistoryTest, PrunedPurgesAddToTheTotalOfTheirGroup) {
  const std::vector<PurgeRunSummary> purges = {purgeRun("Leftovers", 10, 100),
                                               purgeRun("System", 5, 150)};
  // Leftovers totals 10 + 90 = 100. Trash's 7 has no kept run, so it makes no entry. System's 5
  // plus the maximum stops at the maximum.
  const std::map<std::string, std::int64_t> pruned = {
      {"Leftovers", 90}, {"Trash", 7}, {"System", std::numeric_limits<std::int64_t>::max()}};

  const std::vector<CleanHistory> table = cleanHistoryTable(purges, pruned, noMemoryAsked);

  ASSERT_EQ(table.size(), 2U) << "a sum without a kept run makes no entry";
  EXPECT_EQ(table[0].lastCleanedBytes, 10);
  EXPECT_EQ(table[0].totalCleanedBytes, 100);
  EXPECT_EQ(table[0].lastCleanedTimestamp, Date{100});
  EXPECT_EQ(table[1].totalCleanedBytes, std::numeric_limits<std::int64_t>::max());
}

// The memory group's total is the machine's memory, not a sum of its purges.
TEST(CleanHistoryTest, MemoryTotalIsThePhysicalMemory) {
  const std::vector<PurgeRunSummary> purges = {purgeRun("Memory", 100, 1), purgeRun("Memory", 7, 2)};

  // The callback's value replaces 100 + 7 + 1000 as the total, while the latest purge, 7, is still
  // the last cleaned amount.
  const std::vector<CleanHistory> table =
      cleanHistoryTable(purges, {{"Memory", 1000}}, [] { return std::uint64_t{17'179'869'184}; });

  ASSERT_EQ(table.size(), 1U);
  EXPECT_EQ(table[0].lastCleanedBytes, 7);
  EXPECT_EQ(table[0].totalCleanedBytes, 17'179'869'184);
}

TEST(CleanHistoryTest, TotalsStopAtTheLargestValueInsteadOfWrapping) {
  // Two of these add up beyond the int64 range, so the total must stop at the largest value.
  constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max() - 1;
  const std::vector<PurgeRunSummary> purges = {purgeRun("System", huge, 1),
                                           purgeRun("System", huge, 2)};

  const std::vector<CleanHistory> table = cleanHistoryTable(purges, nothingPruned, noMemoryAsked);

  ASSERT_EQ(table.size(), 1U);
  EXPECT_EQ(table[0].totalCleanedBytes, std::numeric_limits<std::int64_t>::max());
}

TEST(CleanHistoryTest, RunsWithoutANameCountForNothing) {
  PurgeRunSummary nameless = purgeRun("x", 50, 1);
  // The pruned sum under "x" then has no kept run to attach to, so it adds nothing either.
  nameless.name.reset();

  EXPECT_TRUE(cleanHistoryTable({nameless}, {{"x", 5}}, noMemoryAsked).empty());
}

TEST(CleanHistoryTest, ParametersCarryTheModulesAndTheLastCompleteCleanWhenKnown) {
  const std::vector<CleanHistory> table = {{"Leftovers", 30, 60, Date{300.5}}};

  // With no last complete clean, the key is left out rather than set to null.
  EXPECT_EQ(cleaningHistoryParameters({}, std::nullopt), (json{{"modules", json::array()}}));
  // Dates are written as seconds in doubles, for example 300.5 and 400.0.
  EXPECT_EQ(cleaningHistoryParameters(table, Date{400}),
            (json{{"modules", json::array({{{"moduleName", "Leftovers"},
                                            {"lastCleanedBytes", 30},
                                            {"totalCleanedBytes", 60},
                                            {"lastCleanedTimestamp", 300.5}}})},
                  {"lastCompleteCleanTimestamp", 400.0}}));
}

} // namespace
} // namespace lmr
