/*
 * Checks both directions of conversion between LMRPreferences and its stored row, MOPreferences.
 * updateWithLMRModel writes each field into the row and joins each list into comma-separated
 * display names. LMRModel reads the row back by splitting on commas, skipping pieces that match
 * nothing and falling back to defaults when nothing usable remains. The parameterised suite writes
 * an edited default model, reads it back and compares the result with the written model, after the
 * case's own adjustment when it has one.
 */
#include "models/MOPreferences.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace lmr {
namespace {

// Writes into a fresh default row, so the result shows only what updateWithLMRModel sets.
MOPreferences stored(const LMRPreferences& preferences) {
  MOPreferences row;
  row.updateWithLMRModel(preferences);
  return row;
}

TEST(MOPreferences, WritesEveryAttribute) {
  // The arguments are positional in the constructor's order. As the two labelled arguments show,
  // that order puts start-in-startup before notification-center, the reverse of the assignments
  // below.
  const LMRPreferences preferences(
      "weekly", false, 42.5, false, -9, false, /*shouldStartAppInStartup*/ true,
      /*startLMRNotificationCenterOnStart*/ false,
      std::vector{ScanGroupName::system, ScanGroupName::bigFiles},
      std::vector<std::string>{".git", "tmp"}, 99, std::vector{FileType::photos, FileType::all},
      FileLastOpenInterval::daysAgo90);
  MOPreferences expected;
  expected.updatesCheckFrequency = "weekly";
  expected.shouldDownloadUpdatesInBackground = false;
  expected.lastUpdateCheckTimestamp = 42.5;
  expected.shouldMoveDeletedToTrash = false;
  // A negative trash minimum is written unchanged.
  expected.minTrashSizeToClean = -9;
  expected.shouldKeepAppIconInMenuBar = false;
  expected.startLMRNotificationCenterOnStart = false;
  expected.shouldStartAppInStartup = true;
  // Lists are stored as display names joined by bare commas, in list order: system then bigFiles
  // gives "System,BigFiles".
  expected.includeInAssistantAndBackgroundScan = "System,BigFiles";
  expected.excludeFromDuplicatesSearch = ".git,tmp";
  expected.bigFilesMinSize = 99;
  expected.bigFilesSearchKinds = "Photos,All files";
  // The interval is stored as negative seconds: 90 days × 86 400 s = 7 776 000, so daysAgo90
  // becomes -7776000.0.
  expected.bigFilesLastOpenMoreThan = -7776000.0;
  EXPECT_EQ(stored(preferences), expected);
}

TEST(MOPreferences, EmptyListsAreStoredAsAbsentGroupsAndEmptyTexts) {
  LMRPreferences preferences;
  preferences.includeInAssistantAndBackgroundScan.clear();
  preferences.excludeFromDuplicatesSearch.clear();
  preferences.bigFilesSearchKinds.clear();
  MOPreferences row;
  // Seeding the row proves that an empty group list clears the old text to nullopt rather than
  // leaving it in place.
  row.includeInAssistantAndBackgroundScan = "Memory";
  row.updateWithLMRModel(preferences);
  EXPECT_EQ(row.includeInAssistantAndBackgroundScan, std::nullopt);
  // Only the scan groups become absent; the other two lists become empty text, which reads back
  // differently (see the write-then-read cases).
  EXPECT_EQ(row.excludeFromDuplicatesSearch, "");
  EXPECT_EQ(row.bigFilesSearchKinds, "");
}

// Write then read: each case changes one field of the defaults and says what reads back.
struct WriteThenRead {
  // Labels the case in failure output, through PrintTo.
  const char* what;
  // Edits the default model before it is written.
  std::function<void(LMRPreferences&)> change;
  // When set, adjusts the expected model for fields that do not survive unchanged; nullptr demands
  // an exact round trip.
  std::function<void(LMRPreferences&)> expectedAfterRead;
};

// Lets gtest print a case by its label instead of dumping its bytes.
void PrintTo(const WriteThenRead& value, std::ostream* out) {
  *out << value.what;
}

class MOPreferencesWriteThenRead : public testing::TestWithParam<WriteThenRead> {};

TEST_P(MOPreferencesWriteThenRead, ReadsBackAsExpected) {
  LMRPreferences written;
  GetParam().change(written);
  // Expected starts as the written model, so each case states only the fields that change on
  // reading.
  LMRPreferences expected = written;
  if (GetParam().expectedAfterRead) {
    GetParam().expectedAfterRead(expected);
  }
  EXPECT_EQ(stored(written).LMRModel(), expected) << GetParam().what;
}

// The lossy cases are these: an empty group list reads back as the defaults, an empty exclusion
// list reads back as one empty text, an empty kind list reads back as all, and an oversized
// minimum reads back capped.
INSTANTIATE_TEST_SUITE_P(
    EveryField, MOPreferencesWriteThenRead,
    testing::Values(
        WriteThenRead{"defaults", [](LMRPreferences&) {}, nullptr},
        WriteThenRead{"frequency", [](LMRPreferences& p) { p.updatesCheckFrequency = "never"; },
                      nullptr},
        WriteThenRead{"empty frequency", [](LMRPreferences& p) { p.updatesCheckFrequency = ""; },
                      nullptr},
        WriteThenRead{"booleans all false",
                      [](LMRPreferences& p) {
                        p.shouldDownloadUpdatesInBackground = false;
                        p.shouldMoveDeletedToTrash = false;
                        p.shouldKeepAppIconInMenuBar = false;
                        p.startLMRNotificationCenterOnStart = false;
                        p.shouldStartAppInStartup = false;
                      },
                      nullptr},
        WriteThenRead{"timestamp", [](LMRPreferences& p) { p.lastUpdateCheckTimestamp = -1.75; },
                      nullptr},
        WriteThenRead{"negative trash minimum",
                      [](LMRPreferences& p) { p.minTrashSizeToClean = -100; }, nullptr},
        WriteThenRead{"groups in order",
                      [](LMRPreferences& p) {
                        // Order is kept on reading: the same sequence comes back, not a sorted
                        // one.
                        p.includeInAssistantAndBackgroundScan = {ScanGroupName::extensions,
                                                                 ScanGroupName::threats};
                      },
                      nullptr},
        WriteThenRead{"empty group list reads back as the default",
                      [](LMRPreferences& p) { p.includeInAssistantAndBackgroundScan.clear(); },
                      [](LMRPreferences& p) {
                        // An empty list is stored as absent, and an absent row field reads as the
                        // default groups.
                        p.includeInAssistantAndBackgroundScan = LMRPreferences::defaultScanGroups();
                      }},
        WriteThenRead{"exclusions",
                      [](LMRPreferences& p) { p.excludeFromDuplicatesSearch = {"x"}; }, nullptr},
        WriteThenRead{"empty exclusion list reads back as one empty text",
                      [](LMRPreferences& p) { p.excludeFromDuplicatesSearch.clear(); },
                      [](LMRPreferences& p) { p.excludeFromDuplicatesSearch = {""}; }},
        WriteThenRead{"an exclusion holding a comma reads back as two",
                      [](LMRPreferences& p) { p.excludeFromDuplicatesSearch = {"a,b"}; },
                      [](LMRPreferences& p) {
                        // Reading splits on every comma, so "a,b" is stored unchanged but reads
                        // back as two exclusions.
                        p.excludeFromDuplicatesSearch = {"a", "b"};
                      }},
        WriteThenRead{"kinds in order",
                      [](LMRPreferences& p) {
                        // Kinds keep their order through the comma-joined text.
                        p.bigFilesSearchKinds = {FileType::archives, FileType::tracks};
                      },
                      nullptr},
        WriteThenRead{"empty kind list reads back as all",
                      [](LMRPreferences& p) { p.bigFilesSearchKinds.clear(); },
                      [](LMRPreferences& p) { p.bigFilesSearchKinds = {FileType::all}; }},
        WriteThenRead{"small big-file minimum is kept by the row",
                      [](LMRPreferences& p) { p.bigFilesMinSize = 1000; }, nullptr},
        WriteThenRead{
            "largest signed big-file minimum",
            [](LMRPreferences& p) { p.bigFilesMinSize = std::numeric_limits<std::int64_t>::max(); },
            nullptr},
        WriteThenRead{"big-file minimum above the signed range is capped",
                      [](LMRPreferences& p) {
                        // The row keeps a signed size. Wrapping would store -1, which reads back
                        // as the default. Getting INT64_MAX back therefore shows the value is
                        // capped when written.
                        p.bigFilesMinSize = std::numeric_limits<std::uint64_t>::max();
                      },
                      [](LMRPreferences& p) {
                        p.bigFilesMinSize = std::numeric_limits<std::int64_t>::max();
                      }},
        WriteThenRead{
            "interval of 60 days",
            [](LMRPreferences& p) { p.bigFilesLastOpenMoreThan = FileLastOpenInterval::daysAgo60; },
            nullptr},
        WriteThenRead{
            "interval of 90 days",
            [](LMRPreferences& p) { p.bigFilesLastOpenMoreThan = FileLastOpenInterval::daysAgo90; },
            nullptr}));

// A default row has no list texts, so the lists read back as defaults, but its scalars start at
// zero or false and the expected model must match them.
TEST(MOPreferences, AnEmptyRowReadsBackAsDefaultsExceptItsScalars) {
  const MOPreferences row;
  LMRPreferences expected;
  expected.shouldDownloadUpdatesInBackground = false;
  expected.shouldMoveDeletedToTrash = false;
  expected.minTrashSizeToClean = 0;
  expected.shouldKeepAppIconInMenuBar = false;
  expected.startLMRNotificationCenterOnStart = false;
  expected.shouldStartAppInStartup = false;
  expected.bigFilesMinSize = 0;
  EXPECT_EQ(row.LMRModel(), expected);
}

TEST(MOPreferences, ReadingSkipsPiecesThatNameNothing) {
  MOPreferences row;
  // Empty pieces and unknown names are dropped. Matching is case-sensitive, so "movies" is skipped
  // while "Movies" is kept.
  row.includeInAssistantAndBackgroundScan = "System,,NoGroup,BigFiles";
  row.bigFilesSearchKinds = "Movies,movies,,Archives";
  const LMRPreferences model = row.LMRModel();
  EXPECT_EQ(model.includeInAssistantAndBackgroundScan,
            (std::vector{ScanGroupName::system, ScanGroupName::bigFiles}));
  EXPECT_EQ(model.bigFilesSearchKinds, (std::vector{FileType::movies, FileType::archives}));
}

// Fallbacks are per field: an unusable list becomes the defaults or all, a negative minimum
// becomes the default, and an unmatched interval becomes 30 days.
TEST(MOPreferences, ReadingFallsBackToDefaultsWhenNothingIsUsable) {
  MOPreferences row;
  row.includeInAssistantAndBackgroundScan = "system,,x";
  row.bigFilesSearchKinds = "";
  row.bigFilesMinSize = -1;
  // This is 60 days (5 184 000 s) plus half a second, and it still does not read as daysAgo60.
  row.bigFilesLastOpenMoreThan = -5184000.5;
  const LMRPreferences model = row.LMRModel();
  EXPECT_EQ(model.includeInAssistantAndBackgroundScan, LMRPreferences::defaultScanGroups());
  EXPECT_EQ(model.bigFilesSearchKinds, std::vector{FileType::all});
  EXPECT_EQ(model.bigFilesMinSize, LMRPreferences::defaultBigFilesMinSize);
  EXPECT_EQ(model.bigFilesLastOpenMoreThan, FileLastOpenInterval::daysAgo30);
}

// Unlike the other lists, exclusions keep empty pieces. No text gives the default exclusions,
// empty text gives one empty entry, and ",.git," gives three.
TEST(MOPreferences, ExclusionsReadBackPieceForPiece) {
  MOPreferences row;
  EXPECT_EQ(row.LMRModel().excludeFromDuplicatesSearch,
            LMRPreferences::defaultDuplicatesExclusions());
  row.excludeFromDuplicatesSearch = "";
  EXPECT_EQ(row.LMRModel().excludeFromDuplicatesSearch, std::vector<std::string>{""});
  row.excludeFromDuplicatesSearch = ",.git,";
  EXPECT_EQ(row.LMRModel().excludeFromDuplicatesSearch, (std::vector<std::string>{"", ".git", ""}));
}

} // namespace
} // namespace lmr
