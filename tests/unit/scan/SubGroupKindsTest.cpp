/*
 * Checks that a ScanSubGroup sends each scan and purge to the cleaner operation of its kind, and
 * which of its result fields then takes the answer. The fixture primes one FakeSanitizer with a
 * different size and item list for each operation, so the size that comes back names the operation
 * that ran. Every sub-group starts with a zero-size "/requested" entry in both found and toPurge,
 * which lets a test see which fields a call overwrote. The fake records the call names,
 * preferences, excluded languages and purge arguments it was given, and a captured log checks the
 * messages.
 */
#include "scan/ScanSubGroup.h"

#include "FakeSanitizer.h"
#include "ScanItems.h"
#include "ScanTestFixture.h"

#include <functional>

namespace lmr::test {
namespace {

using Sub = IPCShared::ScanSubGroupName;
using Kind = SanitizerKind;

// A sub-group bound to a fake cleaner that answers every operation with something of its own,
// so that a test sees which operation ran and which field took its answer.
class SubGroupKindsTest : public ScanTest {
protected:
  // The sizes are all different, so the returned size alone names the operation: 10 for scan, 20
  // for dups, 30 for apps, 40 for langs and 50 for bigFiles. The unusual minimum size marks these
  // preferences, so a test can check that they reached the fake.
  SubGroupKindsTest() {
    fake_->scanResult = {10, {{"/scanned", 10}}};
    fake_->dupsResult = {20, {duplicateSet("a.jpg", 10, {"/p/a.jpg", "/p/b.jpg"})}};
    fake_->appsResult = {30, {application("/Applications/A.app", "A", 30)}};
    fake_->langsResult = {40, {language("fr", 40)}};
    fake_->bigFilesResult = {50, {fileAt("/p/big.mov", 50)}};
    preferences_.bigFilesMinSize = 1234;
  }

  // Each call builds a fresh sub-group bound to the shared fake under the given kind, named Trash
  // Bin unless told otherwise.
  std::shared_ptr<ScanSubGroup> subgroupOf(Kind kind, Sub name = Sub::trashBin) {
    auto subgroup =
        std::make_shared<ScanSubGroup>(name, "alice", "/p", FakeSanitizer::bind(fake_, kind));
    subgroup->found = {{"/requested", 0}};
    subgroup->toPurge = {{"/requested", 0}};
    subgroup->preferences = preferences_;
    return subgroup;
  }

  // All sub-groups of one test share this fake, so a loop clears calls before each case.
  std::shared_ptr<FakeSanitizer> fake_ = std::make_shared<FakeSanitizer>();
  LMRPreferences preferences_;
};

// One row of the scan table: the kind, the single call name the fake should record, and the size
// expected both back from the scan and in size.
struct ScanCase {
  Kind kind;
  const char* call;
  std::uint64_t size;
};

TEST_F(SubGroupKindsTest, AScanCallsTheOperationOfItsKindAndKeepsItsAnswer) {
  const std::vector<ScanCase> cases{
      {Kind::duplicates, "dups", 20},   {Kind::bigFiles, "bigFiles", 50},
      {Kind::applications, "apps", 30}, {Kind::languages, "langs", 40},
      {Kind::memory, "scan", 10},       {Kind::folders, "scan", 10},
  };
  for (const ScanCase& each : cases) {
    SCOPED_TRACE(each.call);
    fake_->calls.clear();
    const auto subgroup = subgroupOf(each.kind);
    // The scan's size is both returned and kept in size, for example 20 for the duplicates case.
    EXPECT_EQ(subgroup->scan(nullptr, {"de"}), each.size);
    EXPECT_EQ(subgroup->size, each.size);
    EXPECT_EQ(fake_->calls, std::vector<std::string>{each.call});
    EXPECT_EQ(fake_->preferencesSeen, preferences_);

    // Only the field of the kind changes; the request's sections stay in the others' `found`.
    const bool sections = each.kind == Kind::memory || each.kind == Kind::folders;
    // Memory and folders both go through "scan" and replace found with {"/scanned", 10}, while
    // every other kind leaves the starting "/requested" entry.
    const SizeDictionary expected =
        sections ? SizeDictionary{{"/scanned", 10}} : SizeDictionary{{"/requested", 0}};
    EXPECT_EQ(subgroup->found, expected);
    EXPECT_EQ(subgroup->foundDups.size(), each.kind == Kind::duplicates ? 1U : 0U);
    EXPECT_EQ(subgroup->foundApps.size(), each.kind == Kind::applications ? 1U : 0U);
    EXPECT_EQ(subgroup->foundLangs.size(), each.kind == Kind::languages ? 1U : 0U);
    EXPECT_EQ(subgroup->foundBigFiles.size(), each.kind == Kind::bigFiles ? 1U : 0U);
    // No scan of any kind touches toPurge.
    EXPECT_EQ(subgroup->toPurge, (SizeDictionary{{"/requested", 0}}));
  }
}

TEST_F(SubGroupKindsTest, TheLanguageSearchGetsTheExcludedLanguages) {
  const auto subgroup = subgroupOf(Kind::languages);
  subgroup->scan(nullptr, {"de", "fr"});
  EXPECT_EQ(fake_->excludedLanguages, (std::vector<std::string>{"de", "fr"}));
  // With no list given, the scan hands the fake {"en"} as the excluded languages.
  subgroup->scan(nullptr);
  EXPECT_EQ(fake_->excludedLanguages, std::vector<std::string>{"en"});
}

TEST_F(SubGroupKindsTest, AScanWithoutPreferencesTakesThatToo) {
  const auto subgroup = subgroupOf(Kind::folders);
  subgroup->scan(nullptr);
  subgroup->preferences.reset();
  // This second scan runs with the preferences reset, and the fake's record is overwritten, so it
  // ends empty rather than keeping the first scan's value.
  subgroup->scan(nullptr);
  EXPECT_FALSE(fake_->preferencesSeen.has_value());
}

// One row of the purge table: the kind, the Found alternative the fake should be handed, the
// result it returns and a check of the field that should take that result's list.
struct PurgeCase {
  Kind kind;
  // The kept scan result the purge is handed, as the index of Found's alternative.
  std::size_t foundKind;
  PurgeResult result;
  // Whether the field of the kind holds the purge's list afterwards.
  std::function<bool(const ScanSubGroup&)> holdsResult;
};

TEST_F(SubGroupKindsTest, APurgeHandsOverItsChoiceAndKeepsWhatWasRemoved) {
  const auto set = duplicateSet("a.jpg", 10, {"/p/a.jpg"});
  const auto file = fileAt("/p/big.mov", 50);
  const auto app = application("/Applications/A.app", "A", 30);
  const auto lang = language("fr", 40);
  // The foundKind values fix the order of Found's alternatives: 0 sections, 1 duplicates, 2
  // applications, 3 languages, 4 big files. The freed sizes 11 to 15 differ, so the returned value
  // names the case.
  const std::vector<PurgeCase> cases{
      {Kind::duplicates,
       1,
       {11, {set}},
       [&](const ScanSubGroup& s) { return s.foundDups == DuplicateList{set}; }},
      {Kind::bigFiles,
       4,
       {12, {file}},
       [&](const ScanSubGroup& s) { return s.foundBigFiles == FileList{file}; }},
      {Kind::applications,
       2,
       {13, {app}},
       [&](const ScanSubGroup& s) { return s.foundApps.size() == 1 && s.foundApps.contains(app); }},
      {Kind::languages,
       3,
       {14, {lang}},
       [&](const ScanSubGroup& s) {
         return s.foundLangs.size() == 1 && s.foundLangs.contains(lang);
       }},
      {Kind::folders,
       0,
       {15, {SizeDictionary{{"/requested", 15}}}},
       [](const ScanSubGroup& s) {
         return s.found == SizeDictionary{{"/requested", 15}};
       }},
  };
  for (const PurgeCase& each : cases) {
    SCOPED_TRACE(static_cast<int>(each.kind));
    fake_->calls.clear();
    fake_->purgeResult = each.result;
    const auto subgroup = subgroupOf(each.kind);
    // This flag should reach the cleaner as its start flag, while the finish flag stays false.
    subgroup->requireAdditionActionOnCleaningStart = true;
    EXPECT_EQ(subgroup->purge(nullptr), each.result.freed);
    EXPECT_EQ(subgroup->size, each.result.freed);
    EXPECT_EQ(fake_->calls, std::vector<std::string>{"purge(what:found:)"});
    // Whatever the kind, the purge is handed toPurge, here {"/requested", 0}, as what to remove.
    EXPECT_EQ(fake_->purgedWhat, (SizeDictionary{{"/requested", 0}}));
    EXPECT_EQ(fake_->foundKind, each.foundKind);
    EXPECT_TRUE(fake_->startFlagSeen);
    EXPECT_FALSE(fake_->finishFlagSeen);
    EXPECT_EQ(fake_->preferencesSeen, preferences_);
    EXPECT_TRUE(each.holdsResult(*subgroup));
    // What the request named is not what was removed: it is not kept to be stored.
    if (each.kind != Kind::folders) {
      EXPECT_TRUE(subgroup->found.empty());
    }
  }
}

TEST_F(SubGroupKindsTest, ThePurgeIsHandedTheItemsTheScanFound) {
  const auto subgroup = subgroupOf(Kind::duplicates);
  // Three sets arrive as alternative 1 with a size of 3, so the purge is handed the sub-group's
  // current foundDups.
  subgroup->foundDups = {duplicateSet("a", 1), duplicateSet("b", 2), duplicateSet("c", 3)};
  subgroup->purge(nullptr);
  EXPECT_EQ(fake_->foundKind, 1U);
  EXPECT_EQ(fake_->foundSize, 3U);
}

TEST_F(SubGroupKindsTest, AListOfAnotherTypeLeavesTheFieldAsItWas) {
  const auto kept = duplicateSet("kept", 10);
  auto duplicates = subgroupOf(Kind::duplicates);
  duplicates->foundDups = {kept};
  // This list mixes a dictionary with a set, so it is not a duplicate list. The freed size 7 is
  // still returned, but foundDups keeps the set it held.
  fake_->purgeResult = {7, {SizeDictionary{{"/x", 7}}, kept}};
  EXPECT_EQ(duplicates->purge(nullptr), 7U);
  EXPECT_EQ(duplicates->foundDups, DuplicateList{kept});

  // A folder cleaner that gives no dictionary emptied no folder.
  auto folders = subgroupOf(Kind::folders);
  // A folder purge whose list holds only a set leaves found empty.
  fake_->purgeResult = {8, {kept}};
  EXPECT_EQ(folders->purge(nullptr), 8U);
  EXPECT_TRUE(folders->found.empty());

  // An empty list is a list of every type: nothing was removed.
  fake_->purgeResult = {0, {}};
  // The empty list counts as a duplicate list, so foundDups is replaced by it and 0 is returned.
  EXPECT_EQ(duplicates->purge(nullptr), 0U);
  EXPECT_TRUE(duplicates->foundDups.empty());
}

// The memory purge removes nothing by key: the keys a request named are not kept.
TEST_F(SubGroupKindsTest, TheMemoryPurgeMeasuresAgainAndKeepsNoSection) {
  // The memory kind calls the purge that takes no arguments, and its 4096 becomes the result,
  // whatever keys found held.
  fake_->memoryPurgeResult = 4096;
  const auto subgroup = subgroupOf(Kind::memory, Sub::memory);
  subgroup->found = {{"free", 100}, {"/any/key", 0}};
  EXPECT_EQ(subgroup->purge(nullptr), 4096U);
  EXPECT_EQ(fake_->calls, std::vector<std::string>{"purge()"});
  EXPECT_TRUE(subgroup->found.empty());
}

TEST_F(SubGroupKindsTest, APurgeLogsHowManyItemsItHolds) {
  const auto log = captureLog();
  const std::vector<std::pair<Kind, std::string>> cases{
      {Kind::duplicates, "----> found duplicates have 2 elements"},
      {Kind::bigFiles, "----> found bigFiles have 0 elements"},
      {Kind::applications, "----> found application have 0 elements"},
      {Kind::languages, "---> found langs have 0 elements"},
      {Kind::memory, "---> Clean Memory "},
  };
  // Every sub-group here is named Trash Bin, so each run logs the same purging line, which gives a
  // count equal to the five cases. Memory logs a fixed line instead of an item count.
  for (const auto& [kind, line] : cases) {
    const auto subgroup = subgroupOf(kind);
    // foundDups is filled in every case, so only the duplicates line can report 2 elements.
    subgroup->foundDups = {duplicateSet("a", 1), duplicateSet("b", 2)};
    subgroup->purge(nullptr);
    EXPECT_TRUE(log->contains(quotedDebugString(line))) << line;
  }
  EXPECT_EQ(log->count("ScanSubGroup purging Trash Bin"), cases.size());
}

TEST_F(SubGroupKindsTest, WithoutACleanerTheSizeStays) {
  const auto log = captureLog();
  // There are two ways to lack a cleaner: no binding at all, and a binding whose factory returns a
  // null pointer. Across both bindings' four calls, the missing-cleaner line is logged twice in
  // all.
  for (auto binding : {std::optional<SanitizerBinding>{},
                       std::optional<SanitizerBinding>{SanitizerBinding{
                           Kind::folders, [] { return std::shared_ptr<Sanitizer>(); }}}}) {
    ScanSubGroup subgroup(Sub::trashBin, "", "", binding);
    subgroup.size = 77;
    EXPECT_EQ(subgroup.scan(nullptr), 77U);
    subgroup.found = {{"/requested", 0}};
    // With no cleaner, the purge returns the unchanged size 77 and still empties found.
    EXPECT_EQ(subgroup.purge(nullptr), 77U);
    EXPECT_TRUE(subgroup.found.empty());
  }
  EXPECT_EQ(log->count("Sanitizer not set for Trash Bin"), 2U);
}

} // namespace
} // namespace lmr::test
