/*
 * Pins the dictionary form that LMRPreferences exchanges over IPC, and how update applies an
 * incoming dictionary to it. IPCRepresentation must give exactly thirteen keys with fixed default
 * values, lists in their stored order and the interval as seconds. Update accepts a value only if
 * its JSON type fits and it converts without loss, and it rejects a list as a whole if any element
 * is bad. A rejected or unknown key leaves its field unchanged and does not stop the other keys.
 * Each rejection is logged once, and all unknown keys share one log line.
 */
#include "models/LMRPreferences.h"

#include "ModelsTestFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lmr {
namespace {

using nlohmann::json;

// Both the key set and every default value are compared, and two of the fields must stay floating
// point even when their value is whole.
TEST(LMRPreferences, DefaultDictionaryHoldsExactlyTheThirteenKeys) {
  const json expected = json::parse(R"({
    "updatesCheckFrequency": "daily",
    "shouldDownloadUpdatesInBackground": true,
    "lastUpdateCheckTimestamp": 0.0,
    "shouldMoveDeletedToTrash": true,
    "minTrashSizeToClean": 2147483648,
    "shouldKeepAppIconInMenuBar": true,
    "startLMRNotificationCenterOnStart": true,
    "shouldStartAppInStartup": true,
    "includeInAssistantAndBackgroundScan": ["System", "Leftovers", "Applications"],
    "excludeFromDuplicatesSearch": ["dropbox", ".svn", ".git", ".hg", ".iml"],
    "bigFilesMinSize": 52422800,
    "bigFilesSearchKind": ["All files"],
    "bigFilesLastOpenMoreThan": -2592000.0
  })");
  const json actual = LMRPreferences().IPCRepresentation();
  EXPECT_EQ(actual, expected);
  // The comparison above already implies the key count; checking the size makes a missing or extra
  // key easy to read in the failure.
  EXPECT_EQ(actual.size(), 13u);
  EXPECT_TRUE(actual["lastUpdateCheckTimestamp"].is_number_float());
  EXPECT_TRUE(actual["bigFilesLastOpenMoreThan"].is_number_float());
}

// The constructor takes shouldStartAppInStartup before startLMRNotificationCenterOnStart, the
// reverse of their order in the dictionary. An absent argument takes its default.
TEST(LMRPreferences, ConstructorTakesDefaultsForAbsentArgumentsInItsOwnOrder) {
  const LMRPreferences preferences(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, /*shouldStartAppInStartup*/ false,
                                   /*startLMRNotificationCenterOnStart*/ true);
  EXPECT_FALSE(preferences.shouldStartAppInStartup);
  EXPECT_TRUE(preferences.startLMRNotificationCenterOnStart);
  // Only shouldStartAppInStartup differs from the defaults, because true is already the default
  // for the notification center flag.
  LMRPreferences expected;
  expected.shouldStartAppInStartup = false;
  EXPECT_EQ(preferences, expected);
}

// Lists are written in the order stored, and enum values use their raw names. The stored field
// bigFilesSearchKinds is written under the singular key bigFilesSearchKind. A negative trash
// minimum is still written as a signed integer.
TEST(LMRPreferences, DictionaryCarriesListsInOrderAndTheIntervalAsSeconds) {
  LMRPreferences preferences;
  preferences.includeInAssistantAndBackgroundScan = {ScanGroupName::bigFiles,
                                                     ScanGroupName::archive};
  preferences.bigFilesSearchKinds = {FileType::movies, FileType::tracks};
  preferences.bigFilesLastOpenMoreThan = FileLastOpenInterval::daysAgo90;
  preferences.minTrashSizeToClean = -5;
  const json dictionary = preferences.IPCRepresentation();
  EXPECT_EQ(dictionary["includeInAssistantAndBackgroundScan"],
            json::parse(R"(["BigFiles", "Archives"])"));
  EXPECT_EQ(dictionary["bigFilesSearchKind"], json::parse(R"(["Movies", "Tracks"])"));
  EXPECT_EQ(dictionary["bigFilesLastOpenMoreThan"].get<double>(), -7776000.0);
  EXPECT_EQ(dictionary["minTrashSizeToClean"].get<std::int64_t>(), -5);
  EXPECT_FALSE(dictionary.contains("bigFilesSearchKinds"));
}

// A complete dictionary changes every field. Here the interval arrives as an integer, exclusions
// may contain commas or be empty, and the extra key somethingElse is ignored.
TEST(LMRPreferences, UpdateAppliesEveryKeyOfAFullDictionary) {
  const json update = json::parse(R"({
    "updatesCheckFrequency": "weekly",
    "shouldDownloadUpdatesInBackground": false,
    "lastUpdateCheckTimestamp": 1700000000.5,
    "shouldMoveDeletedToTrash": false,
    "minTrashSizeToClean": -1,
    "shouldKeepAppIconInMenuBar": false,
    "startLMRNotificationCenterOnStart": false,
    "shouldStartAppInStartup": false,
    "includeInAssistantAndBackgroundScan": ["Memory", "System"],
    "excludeFromDuplicatesSearch": ["a,b", ""],
    "bigFilesMinSize": 1000,
    "bigFilesSearchKind": ["Photos", "Documents", "Archives"],
    "bigFilesLastOpenMoreThan": -5184000,
    "somethingElse": 1
  })");
  LMRPreferences preferences;
  preferences.update(update);
  const LMRPreferences expected(
      "weekly", false, 1700000000.5, false, -1, false, /*shouldStartAppInStartup*/ false,
      /*startLMRNotificationCenterOnStart*/ false,
      std::vector{ScanGroupName::memory, ScanGroupName::system},
      std::vector<std::string>{"a,b", ""}, 1000,
      std::vector{FileType::photos, FileType::documents, FileType::archives},
      FileLastOpenInterval::daysAgo60);
  EXPECT_EQ(preferences, expected);
}

// An empty object changes nothing, and an array, null, a string or a number also leaves every
// field at its default.
TEST(LMRPreferences, UpdateWithEmptyDictionaryOrNonDictionaryChangesNothing) {
  for (const char* text : {"{}", "[]", "null", "\"bigFilesMinSize\"", "3"}) {
    LMRPreferences preferences;
    preferences.update(json::parse(text));
    EXPECT_EQ(preferences, LMRPreferences()) << text;
  }
}

// An empty array is a valid value: it clears the list rather than being ignored.
TEST(LMRPreferences, UpdateEmptyArraysEmptyTheLists) {
  LMRPreferences preferences;
  preferences.update(json::parse(R"({"includeInAssistantAndBackgroundScan": [],
                                     "bigFilesSearchKind": [],
                                     "excludeFromDuplicatesSearch": []})"));
  EXPECT_TRUE(preferences.includeInAssistantAndBackgroundScan.empty());
  EXPECT_TRUE(preferences.bigFilesSearchKinds.empty());
  EXPECT_TRUE(preferences.excludeFromDuplicatesSearch.empty());
}

// Numbers may change JSON type when no value is lost: the largest 64-bit unsigned integer, a float
// whose value is whole for an integer field, an integer for a double, and a whole float for the
// interval.
TEST(LMRPreferences, UpdateTakesNumbersThatConvertWithoutLoss) {
  LMRPreferences preferences;
  preferences.update(json::parse(R"({"bigFilesMinSize": 18446744073709551615,
                                     "minTrashSizeToClean": 4096.0,
                                     "lastUpdateCheckTimestamp": 12,
                                     "bigFilesLastOpenMoreThan": -7776000.0})"));
  EXPECT_EQ(preferences.bigFilesMinSize, 18446744073709551615ull);
  EXPECT_EQ(preferences.minTrashSizeToClean, 4096);
  EXPECT_EQ(preferences.lastUpdateCheckTimestamp, 12.0);
  EXPECT_EQ(preferences.bigFilesLastOpenMoreThan, FileLastOpenInterval::daysAgo90);
}

// Each rejected value leaves its field exactly as it was.
struct Rejection {
  // The label gtest prints for the case.
  const char* why;
  // JSON text that contains a single rejected key.
  const char* dictionary;
};

void PrintTo(const Rejection& value, std::ostream* out) {
  *out << value.why;
}

class LMRPreferencesRejection : public testing::TestWithParam<Rejection> {};

// Comparing against defaults checks that the rejected key left its field at its old value.
TEST_P(LMRPreferencesRejection, LeavesThePreferencesUnchanged) {
  LMRPreferences preferences;
  preferences.update(json::parse(GetParam().dictionary));
  EXPECT_EQ(preferences, LMRPreferences()) << GetParam().why;
}

// A list is rejected as a whole if any element is unknown, wrongly cased or not text.
// 9223372036854775808 is one above the largest signed 64-bit value, and 9007199254740993 is one
// above 2^53, so a double cannot hold it exactly. Booleans and the frequency accept only their own
// JSON type.
INSTANTIATE_TEST_SUITE_P(
    EveryRule, LMRPreferencesRejection,
    testing::Values(
        Rejection{"plural kinds key is not the wire key", R"({"bigFilesSearchKinds": ["Movies"]})"},
        Rejection{"interval of one day", R"({"bigFilesLastOpenMoreThan": -86400})"},
        Rejection{"interval half a second off", R"({"bigFilesLastOpenMoreThan": -2592000.5})"},
        Rejection{"interval as text", R"({"bigFilesLastOpenMoreThan": "-5184000"})"},
        Rejection{"group list with one unknown name",
                  R"({"includeInAssistantAndBackgroundScan": ["Duplicates", "Nope"]})"},
        Rejection{"group names are case-sensitive",
                  R"({"includeInAssistantAndBackgroundScan": ["system"]})"},
        Rejection{"group list with a number",
                  R"({"includeInAssistantAndBackgroundScan": ["System", 1]})"},
        Rejection{"kind list with one unknown name",
                  R"({"bigFilesSearchKind": ["Movies", "all files"]})"},
        Rejection{"kind list given as one text", R"({"bigFilesSearchKind": "Movies"})"},
        Rejection{"exclusions with a non-text",
                  R"({"excludeFromDuplicatesSearch": [".git", null]})"},
        Rejection{"minimum trash size as text", R"({"minTrashSizeToClean": "100"})"},
        Rejection{"minimum trash size with a fraction", R"({"minTrashSizeToClean": 1.5})"},
        Rejection{"minimum trash size beyond 64 bits",
                  R"({"minTrashSizeToClean": 9223372036854775808})"},
        Rejection{"big-file minimum negative", R"({"bigFilesMinSize": -1})"},
        Rejection{"big-file minimum with a fraction", R"({"bigFilesMinSize": 52422800.5})"},
        Rejection{"big-file minimum as boolean", R"({"bigFilesMinSize": true})"},
        Rejection{"timestamp that a double cannot hold exactly",
                  R"({"lastUpdateCheckTimestamp": 9007199254740993})"},
        Rejection{"timestamp as text", R"({"lastUpdateCheckTimestamp": "0"})"},
        Rejection{"boolean given as number", R"({"shouldMoveDeletedToTrash": 0})"},
        Rejection{"boolean given as text", R"({"shouldKeepAppIconInMenuBar": "false"})"},
        Rejection{"boolean given as null", R"({"shouldStartAppInStartup": null})"},
        Rejection{"frequency given as number", R"({"updatesCheckFrequency": 7})"}));

// The big-file minimum as text and the group list with an unknown name are both dropped. The group
// list keeps its default rather than keeping the valid System entry. The other two keys are
// applied.
TEST(LMRPreferences, ARejectedKeyDoesNotStopTheOthers) {
  LMRPreferences preferences;
  preferences.update(json::parse(R"({"bigFilesMinSize": "big",
                                     "shouldMoveDeletedToTrash": false,
                                     "includeInAssistantAndBackgroundScan": ["System", "x"],
                                     "excludeFromDuplicatesSearch": ["node_modules"]})"));
  LMRPreferences expected;
  expected.shouldMoveDeletedToTrash = false;
  expected.excludeFromDuplicatesSearch = {"node_modules"};
  EXPECT_EQ(preferences, expected);
}

using LMRPreferencesLog = test::ModelsTest;

// Every rejected key writes one line with the updatePreferences prefix. Only the interval line
// lists the accepted values, and all unknown keys share one line.
TEST_F(LMRPreferencesLog, EachRejectedKeyIsLoggedOnceAndUnknownKeysInOneLine) {
  const auto capture = captureLog();
  LMRPreferences preferences;
  preferences.update(json::parse(R"({"bigFilesMinSize": "big",
                                     "bigFilesLastOpenMoreThan": -86400,
                                     "shouldMoveDeletedToTrash": false,
                                     "unknownKey": "x"})"));
  EXPECT_EQ(capture->count("updatePreferences: value for "), 2u);
  EXPECT_TRUE(capture->contains("value for bigFilesMinSize not accepted (string \"big\")"));
  EXPECT_EQ(capture->count("; accepted: "), 1u) << "only a key of few values names them";
  // A week back is refused: the line names the three intervals a client may send.
  EXPECT_TRUE(capture->contains("value for bigFilesLastOpenMoreThan not accepted (number -86400), "
                                "preference kept; accepted: -2592000, -5184000 or -7776000 "
                                "(seconds: 30, 60 or 90 days back)"));
  // The unknown key appears in that line once and in no other line.
  EXPECT_EQ(capture->count("updatePreferences: no preference is named "), 1u);
  EXPECT_EQ(capture->count("unknownKey"), 1u);
}

// A non-default value in every field survives IPCRepresentation followed by update, so the writer
// and the reader agree on keys and encodings.
TEST(LMRPreferences, DictionaryRoundTripsThroughUpdate) {
  LMRPreferences original("hourly", false, 3.25, false, 77, false, true, false,
                          std::vector{ScanGroupName::threats}, std::vector<std::string>{"x"}, 123,
                          std::vector{FileType::all, FileType::movies},
                          FileLastOpenInterval::daysAgo60);
  LMRPreferences copy;
  copy.update(original.IPCRepresentation());
  EXPECT_EQ(copy, original);
}

} // namespace
} // namespace lmr
