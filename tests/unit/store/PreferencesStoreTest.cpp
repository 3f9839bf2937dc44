/*
 * Checks how LMRData stores and reads the preferences row. Every field survives a round trip, a
 * later store rewrites the one row, and the last row is the one used when several exist. The
 * minimum big-file size is raised to a floor on read. store(std::nullopt) hides the row from
 * fetches at once, but the deletion reaches the file only with the next save.
 */
#include "StoreTestFixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace lmr {
namespace {

using test::MemoryStoreTest;
using test::rowsOf;
using test::StoreFileTest;

// Every field is set away from its default, so a round trip that dropped or reset one would fail
// the comparison. The timestamp's fraction checks that it is not cut to whole seconds.
LMRPreferences unusualPreferences() {
  LMRPreferences preferences;
  preferences.updatesCheckFrequency = "weekly";
  preferences.shouldDownloadUpdatesInBackground = false;
  preferences.lastUpdateCheckTimestamp = 1'700'000'000.25;
  preferences.shouldMoveDeletedToTrash = false;
  preferences.minTrashSizeToClean = 12345;
  preferences.shouldKeepAppIconInMenuBar = false;
  preferences.startLMRNotificationCenterOnStart = false;
  preferences.shouldStartAppInStartup = false;
  preferences.includeInAssistantAndBackgroundScan = {ScanGroupName::memory, ScanGroupName::archive};
  preferences.excludeFromDuplicatesSearch = {"/Volumes/Backup", "~/Library"};
  preferences.bigFilesMinSize = 200'000'000;
  preferences.bigFilesSearchKinds = {FileType::movies, FileType::archives};
  preferences.bigFilesLastOpenMoreThan = FileLastOpenInterval::daysAgo90;
  return preferences;
}

TEST_F(MemoryStoreTest, NoStoredPreferencesGiveNone) {
  EXPECT_FALSE(store_->getPreferences().has_value());
}

TEST_F(MemoryStoreTest, PreferencesAreWrittenAndReadBackWhole) {
  store_->store(unusualPreferences());

  EXPECT_EQ(store_->getPreferences(), unusualPreferences());
}

TEST_F(MemoryStoreTest, SecondStoreRewritesTheOneRow) {
  store_->store(unusualPreferences());
  LMRPreferences second;
  second.updatesCheckFrequency = "monthly";

  // The second store replaces the first row instead of adding another.
  store_->store(second);

  EXPECT_EQ(store_->read(LMRData::entityNames.preferences).size(), 1u);
  EXPECT_EQ(store_->getPreferences(), second);
}

TEST_F(MemoryStoreTest, LastRowIsTheOneInUse) {
  // Raw writes bypass store's rewrite, so two rows exist and getPreferences reads the later one,
  // 70'000'000.
  store_->write(LMRData::entityNames.preferences, {{"bigFilesMinSize", std::int64_t{60'000'000}}});
  store_->write(LMRData::entityNames.preferences, {{"bigFilesMinSize", std::int64_t{70'000'000}}});

  EXPECT_EQ(store_->getPreferences()->bigFilesMinSize, 70'000'000u);
  // store rewrites only the last row, leaving the first row's 60'000'000 as it was.
  store_->store(LMRPreferences{});
  const auto rows = rowsOf<MOPreferences>(store_->read(LMRData::entityNames.preferences));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].bigFilesMinSize, 60'000'000);
  EXPECT_EQ(rows[1].bigFilesMinSize,
            static_cast<std::int64_t>(LMRPreferences::defaultBigFilesMinSize));
}

struct MinimumSize {
  std::uint64_t stored;
  std::uint64_t read;
};

class MinimumSizeTest : public MemoryStoreTest, public testing::WithParamInterface<MinimumSize> {};

TEST_P(MinimumSizeTest, IsRaisedToTheDefaultOnRead) {
  LMRPreferences preferences;
  preferences.bigFilesMinSize = GetParam().stored;
  store_->store(preferences);

  EXPECT_EQ(store_->getPreferences()->bigFilesMinSize, GetParam().read);
}

// The largest value the signed 64-bit column can hold.
constexpr auto largestStored = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Stored values under 52'422'800, including 0 and 52'422'799, read back as 52'422'800, and values
// at or above it come back unchanged. The all-ones unsigned value is beyond the signed range and
// reads back as largestStored.
INSTANTIATE_TEST_SUITE_P(Sizes, MinimumSizeTest,
                         testing::Values(MinimumSize{1'000, 52'422'800}, MinimumSize{0, 52'422'800},
                                         MinimumSize{52'422'799, 52'422'800},
                                         MinimumSize{52'422'800, 52'422'800},
                                         MinimumSize{100'000'000, 100'000'000},
                                         MinimumSize{~std::uint64_t{0}, largestStored}));

TEST_F(MemoryStoreTest, NegativeStoredMinimumReadsAsTheDefault) {
  // A negative size written directly reads back as the default.
  store_->write(LMRData::entityNames.preferences, {{"bigFilesMinSize", std::int64_t{-5}}});

  EXPECT_EQ(store_->getPreferences()->bigFilesMinSize, LMRPreferences::defaultBigFilesMinSize);
}

TEST_F(MemoryStoreTest, NoneDeletesThePreferencesAtOnceForFetches) {
  store_->store(unusualPreferences());

  store_->store(std::nullopt);

  EXPECT_FALSE(store_->getPreferences().has_value());
  EXPECT_TRUE(store_->read(LMRData::entityNames.preferences).empty());
}

TEST_F(StoreFileTest, DeletionNotSavedLeavesThePreferencesInTheFile) {
  {
    LMRData store;
    store.store(unusualPreferences());
    store.store(std::nullopt);
  }

  LMRData store;
  // The deletion was never saved, so the reopened store reads every field back from the file.
  EXPECT_EQ(store.getPreferences(), unusualPreferences());
}

TEST_F(StoreFileTest, DeletionReachesTheFileWithTheNextSave) {
  {
    LMRData store;
    store.store(unusualPreferences());
    store.store(std::nullopt);
    store.update();
  }

  LMRData store;
  EXPECT_FALSE(store.getPreferences().has_value());
}

} // namespace
} // namespace lmr
