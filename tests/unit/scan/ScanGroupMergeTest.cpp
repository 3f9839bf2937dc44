/*
 * Tests two ways a ScanGroup takes in data from outside a scan. mergeStored fills a requested
 * group's item lists from a stored scan row. mergeScanAndClean removes from a scanned group what a
 * later purged group reports as cleaned. The helpers build stored rows with one fixed creation
 * time and the test user. Sub-groups bound to FakeSanitizers stand for those that have a cleaner.
 * The tests show that each item kind is replaced whole and that folder sections and the request's
 * sizes stay as requested. They also show that sub-groups with no cleaner take nothing, and that
 * successive purges add up.
 */
#include "scan/ScanGroup.h"

#include "FakeSanitizer.h"
#include "ScanItems.h"
#include "ScanTestFixture.h"

#include "foundation/LogText.h"

#include <type_traits>

namespace lmr::test {
namespace {

using nlohmann::json;
using Sub = IPCShared::ScanSubGroupName;
using Kind = SanitizerKind;

// A stored sub-group row named by the raw value of name, with an empty path. Its item lists stay
// empty for the test to fill.
MOScanSubGroup storedSubGroup(Sub name, std::int64_t size = 0, std::string user = "alice") {
  MOScanSubGroup row;
  row.name = std::string(rawValue(name));
  row.size = size;
  row.userName = std::move(user);
  row.path = "";
  return row;
}

// A stored duplicate set whose ids are 0 and whose every file has the set's size and one fixed
// date.
MODuplicates storedSet(const std::string& name, std::int64_t size, std::vector<std::string> paths) {
  MODuplicates row{0, name, size, {}};
  for (const std::string& path : paths) {
    row.dups.push_back({0, Date{1'700'000'000}, path, size});
  }
  return row;
}

MOScanGroup storedScan(ScanGroupName name, std::vector<MOScanSubGroup> subgroups) {
  MOScanGroup row;
  row.name = std::string(rawValue(name));
  row.created = Date{1'700'000'000};
  row.userName = "alice";
  row.scanSubGroups = std::move(subgroups);
  return row;
}

// Lists item names for comparison. Application names are optional, so an absent name becomes "",
// while other kinds hold plain strings. if constexpr picks the branch at compile time for each
// item type.
template <class Items> std::vector<std::string> itemNamesOf(const Items& items) {
  std::vector<std::string> names;
  for (const auto& item : items) {
    if constexpr (std::is_same_v<decltype(item->name), std::optional<std::string>>) {
      names.push_back(item->name.value_or(""));
    } else {
      names.push_back(item->name);
    }
  }
  return names;
}

class ScanGroupMergeTest : public ScanTest {
protected:
  std::shared_ptr<ScanSubGroup> fakeSubGroup(Sub name, Kind kind) {
    return std::make_shared<ScanSubGroup>(
        name, "alice", "", FakeSanitizer::bind(std::make_shared<FakeSanitizer>(), kind));
  }

  // Builds the group the way a request does, through ScanGroup::make. On failure the expectation
  // prints the input, and null is returned so the caller's ASSERT_TRUE stops the test.
  std::shared_ptr<ScanGroup> request(const json& input) {
    auto group = ScanGroup::make(input, "alice");
    EXPECT_TRUE(group.has_value()) << input.dump();
    return group ? *group : nullptr;
  }
};

TEST_F(ScanGroupMergeTest, APurgedDuplicatesSubGroupTakesEverySetOfTheStoredScan) {
  const auto group = request(
      {{"moduleName", "Duplicates"},
       {"submodules",
        {{{"submoduleName", "Duplicates"}, {"sections", json::array({"file:///p/b.jpg"})}}}}});
  ASSERT_TRUE(group);
  MOScanSubGroup stored = storedSubGroup(Sub::duplicates, 60);
  stored.duplicates = {storedSet("a.jpg", 10, {"/p/a.jpg", "/p/b.jpg"}),
                       storedSet("c.mov", 20, {"/p/c.mov", "/q/c.mov"}),
                       storedSet("d.txt", 0, {"/p/d.txt", "/q/d.txt"})};
  // The request named one file, but the sub-group takes all three stored sets with their files,
  // including the set of size 0.
  group->mergeStored(storedScan(ScanGroupName::duplicates, {stored}));

  const auto& subgroup = *group->subgroups.at(0);
  EXPECT_EQ(itemNamesOf(subgroup.foundDups), (std::vector<std::string>{"a.jpg", "c.mov", "d.txt"}));
  EXPECT_EQ(subgroup.foundDups[0]->dups.size(), 2U);
  // The request's choice and figures stay as the request made them.
  EXPECT_EQ(subgroup.toPurge, (SizeDictionary{{"file:///p/b.jpg", 0}}));
  EXPECT_EQ(subgroup.found, (SizeDictionary{{"file:///p/b.jpg", 0}}));
  EXPECT_EQ(subgroup.size, 0U);
  EXPECT_EQ(group->size, 0U);
}

TEST_F(ScanGroupMergeTest, EachItemKindTakesItsOwnListWhole) {
  // Two sub-groups share the name i18nSystem, to show that the stored list goes to each of them.
  ScanGroup group(ScanGroupName::system, "alice",
                  {fakeSubGroup(Sub::bigFiles, Kind::bigFiles),
                   fakeSubGroup(Sub::applications, Kind::applications),
                   fakeSubGroup(Sub::i18nSystem, Kind::languages),
                   fakeSubGroup(Sub::i18nSystem, Kind::languages)});
  // This request-side file is replaced, not kept: after the merge only the two stored files
  // remain.
  group.subgroups[0]->foundBigFiles = {fileAt("/request/only.mov", 1)};

  MOScanSubGroup bigFiles = storedSubGroup(Sub::bigFiles);
  bigFiles.bigFiles = {{0, "", 50, "Movies", Date{1}, "/p/big.mov"},
                       {0, "", 60, std::nullopt, std::nullopt, "/p/other.bin"}};
  MOScanSubGroup applications = storedSubGroup(Sub::applications);
  applications.appsInstalled = {{0, "/i.icns", Date{2}, "A", "/Applications/A.app", 30, 4}};
  MOScanSubGroup languages = storedSubGroup(Sub::i18nSystem);
  languages.languages = {{0, "French", "fr", 40, {{0, "/System/Library/fr.lproj"}}}};
  group.mergeStored(storedScan(ScanGroupName::system, {bigFiles, applications, languages}));

  ASSERT_EQ(group.subgroups[0]->foundBigFiles.size(), 2U);
  EXPECT_EQ(group.subgroups[0]->foundBigFiles[0]->fileURL.path(), "/p/big.mov");
  // The stored type "Movies" becomes FileType::movies. A missing type becomes documents, and a
  // missing date becomes Date::distantPast().
  EXPECT_EQ(group.subgroups[0]->foundBigFiles[0]->fileType, FileType::movies);
  EXPECT_EQ(group.subgroups[0]->foundBigFiles[1]->fileType, FileType::documents);
  EXPECT_EQ(group.subgroups[0]->foundBigFiles[1]->lastOpen, Date::distantPast());
  ASSERT_EQ(group.subgroups[1]->foundApps.size(), 1U);
  EXPECT_EQ((*group.subgroups[1]->foundApps.begin())->name, "A");
  // Every sub-group of the name takes the list, also a second one.
  for (const std::size_t index : {2U, 3U}) {
    ASSERT_EQ(group.subgroups[index]->foundLangs.size(), 1U);
    const auto& french = *group.subgroups[index]->foundLangs.begin();
    EXPECT_EQ(french->name, "fr");
    EXPECT_EQ(french->size, 40U);
    EXPECT_EQ(french->urls, std::vector<URL>{URL::fileURL("/System/Library/fr.lproj", true)});
  }
}

// A folder sub-group keeps the request's sections even though the stored row has a second one,
// /t/B. Stored sub-groups the request did not list are not added to the group.
TEST_F(ScanGroupMergeTest, FolderSubGroupsKeepTheRequestsSections) {
  const auto log = captureLog();
  const auto group =
      request({{"moduleName", "Leftovers"},
               {"submodules", {{{"submoduleName", "Trash Bin"}, {"sections", {{"/t/A", 10}}}}}}});
  ASSERT_TRUE(group);
  MOScanSubGroup trash = storedSubGroup(Sub::trashBin, 30);
  trash.sections = {{0, "/t/A", 10}, {0, "/t/B", 20}};
  std::vector<MOScanSubGroup> stored{trash};
  for (const Sub other :
       {Sub::photosCache, Sub::temporaryFiles, Sub::mailAttachments, Sub::appsLeftovers}) {
    stored.push_back(storedSubGroup(other, 5));
  }
  group->mergeStored(storedScan(ScanGroupName::leftovers, stored));
  // The stored scan has five sub-groups, but the group keeps only the one it was asked for.
  EXPECT_EQ(group->subgroups.size(), 1U);
  EXPECT_EQ(group->subgroups[0]->found, (SizeDictionary{{"/t/A", 10}}));
  // The "Merge do not needed" debug line appears exactly once for this merge. Both the stored and
  // the received sub-groups are logged.
  EXPECT_EQ(log->count(quotedDebugString("Debug: Merge do not needed")), 1U);
  EXPECT_TRUE(log->contains("Stored subgroups: "));
  EXPECT_TRUE(log->contains("Received subgroups: "));
}

TEST_F(ScanGroupMergeTest, SubGroupsWithoutCleanerTakeNothing) {
  const auto log = captureLog();
  // Without a user there is no Trash cleaner; "Development junk" has none for anyone.
  ScanGroup group(ScanGroupName::leftovers, "",
                  {std::make_shared<ScanSubGroup>(Sub::trashBin, "", ""),
                   std::make_shared<ScanSubGroup>(Sub::develJunk, "alice", "")});
  MOScanSubGroup trash = storedSubGroup(Sub::trashBin, 10);
  trash.sections = {{0, "/t/A", 10}};
  MOScanSubGroup junk = storedSubGroup(Sub::develJunk);
  junk.appsInstalled = {{0, "", Date{2}, "A", "/Applications/A.app", 30, 4}};
  group.mergeStored(storedScan(ScanGroupName::leftovers, {trash, junk}));
  // Stored sections and applications are not copied into sub-groups without a cleaner.
  EXPECT_TRUE(group.subgroups[0]->found.empty());
  EXPECT_TRUE(group.subgroups[1]->foundApps.empty());
  // With no sub-group able to take anything, the "not needed" line is not written here.
  EXPECT_FALSE(log->contains("Debug: Merge do not needed"));
}

TEST_F(ScanGroupMergeTest, WithoutAStoredScanNothingHappens) {
  const auto log = captureLog();
  ScanGroup group(ScanGroupName::duplicates, "alice",
                  {fakeSubGroup(Sub::duplicates, Kind::duplicates)});
  group.subgroups[0]->foundDups = {duplicateSet("kept", 1)};
  // With no stored scan the list stays as it was, and neither the stored nor the received
  // sub-groups are logged.
  group.mergeStored(std::nullopt);
  EXPECT_EQ(group.subgroups[0]->foundDups.size(), 1U);
  EXPECT_FALSE(log->contains("subgroups: "));
}

class ScanAndCleanTest : public ScanGroupMergeTest {
protected:
  // A group of fake-bound sub-groups, as restored from the store.
  ScanGroup groupOf(std::vector<std::shared_ptr<ScanSubGroup>> subgroups) {
    // Groups built here have no user; each sub-group keeps the FakeSanitizer binding it was made
    // with.
    return ScanGroup(ScanGroupName::system, "", std::move(subgroups));
  }
};

TEST_F(ScanAndCleanTest, ACleanedFolderIsNoLongerReported) {
  const auto log = captureLog();
  MOScanSubGroup trash = storedSubGroup(Sub::trashBin, 30);
  trash.sections = {{0, "/t/A", 10}, {0, "/t/B", 20}};
  MOScanGroup scanRow = storedScan(ScanGroupName::leftovers, {trash});
  scanRow.size = 30;
  // The scanned group is rebuilt from a stored row, with sizes 30 for the sub-group and the group.
  ScanGroup scanned(scanRow);

  MOScanSubGroup cleaned = storedSubGroup(Sub::trashBin, 10);
  cleaned.sections = {{0, "/t/A", 10}};
  scanned.mergeScanAndClean(ScanGroup(storedScan(ScanGroupName::leftovers, {cleaned})));

  // Only the cleaned path goes: /t/B stays, and the sub-group size becomes 30 − 10 = 20.
  EXPECT_EQ(scanned.subgroups[0]->found, (SizeDictionary{{"/t/B", 20}}));
  EXPECT_EQ(scanned.subgroups[0]->size, 20U);
  // The group size is not recomputed by this merge, so the reply still reports 30.
  EXPECT_EQ(scanned.size, 30U);
  EXPECT_EQ(scanned.asDictionary()["moduleSize"], 30U);
  EXPECT_TRUE(log->contains("Cleaned subgroups: [<ScanSubGroup: Trash Bin, 10 bytes>]"));
  EXPECT_TRUE(log->contains("Scanned subgroups: [<ScanSubGroup: Trash Bin, 30 bytes>]"));
  EXPECT_EQ(log->count(quotedDebugString("Debug: Merge do not needed")), 1U);
}

TEST_F(ScanAndCleanTest, EachKindDropsWhatThePurgeRemoved) {
  ScanGroup scanned = groupOf({fakeSubGroup(Sub::duplicates, Kind::duplicates),
                               fakeSubGroup(Sub::bigFiles, Kind::bigFiles),
                               fakeSubGroup(Sub::applications, Kind::applications),
                               fakeSubGroup(Sub::i18nApps, Kind::languages)});
  scanned.subgroups[0]->foundDups = {duplicateSet("a", 1), duplicateSet("b", 2)};
  scanned.subgroups[1]->foundBigFiles = {fileAt("/p/x", 4), fileAt("/p/y", 8)};
  scanned.subgroups[2]->foundApps = {application("/A.app", "A", 16),
                                     application("/B.app", "B", 32)};
  scanned.subgroups[3]->foundLangs = {language("fr", 64), language("de", 128)};

  // The purged group lists its sub-groups in reverse order, so pairs are found by name and kind,
  // not by position.
  ScanGroup purged = groupOf({fakeSubGroup(Sub::i18nApps, Kind::languages),
                              fakeSubGroup(Sub::applications, Kind::applications),
                              fakeSubGroup(Sub::bigFiles, Kind::bigFiles),
                              fakeSubGroup(Sub::duplicates, Kind::duplicates)});
  purged.subgroups[0]->foundLangs = {language("fr", 0)};
  // This application lies at a different path but has the same name B, and B is still removed, so
  // applications match by name.
  purged.subgroups[1]->foundApps = {application("/Elsewhere/B.app", "B", 0)};
  purged.subgroups[2]->foundBigFiles = {fileAt("/p/x", 0)};
  purged.subgroups[3]->foundDups = {duplicateSet("b", 0)};
  scanned.mergeScanAndClean(purged);

  // Each sub-group's size becomes the sum of what is left: duplicates 2 removed leaves 1, big
  // files 4 removed leaves 8, B removed leaves 16, and fr removed leaves 128.
  EXPECT_EQ(itemNamesOf(scanned.subgroups[0]->foundDups), std::vector<std::string>{"a"});
  EXPECT_EQ(scanned.subgroups[0]->size, 1U);
  ASSERT_EQ(scanned.subgroups[1]->foundBigFiles.size(), 1U);
  EXPECT_EQ(scanned.subgroups[1]->size, 8U);
  EXPECT_EQ(itemNamesOf(scanned.subgroups[2]->foundApps), std::vector<std::string>{"A"});
  EXPECT_EQ(scanned.subgroups[2]->size, 16U);
  EXPECT_EQ(itemNamesOf(scanned.subgroups[3]->foundLangs), std::vector<std::string>{"de"});
  EXPECT_EQ(scanned.subgroups[3]->size, 128U);
}

TEST_F(ScanAndCleanTest, LaterPurgesAreAppliedOneAfterAnother) {
  ScanGroup scanned = groupOf({fakeSubGroup(Sub::applications, Kind::applications),
                               fakeSubGroup(Sub::userCache, Kind::folders)});
  scanned.subgroups[0]->foundApps = {application("/A.app", "A", 1), application("/B.app", "B", 2)};
  scanned.subgroups[1]->found = {{"/c", 5}};
  scanned.subgroups[1]->size = 5;
  // Each pass removes one application, so the second merge must start from what the first one
  // left.
  for (const char* removed : {"A", "B"}) {
    ScanGroup purged = groupOf({fakeSubGroup(Sub::applications, Kind::applications)});
    purged.subgroups[0]->foundApps = {application("/x.app", removed, 0)};
    scanned.mergeScanAndClean(purged);
  }
  // After both purges no application remains, and the size is 0 rather than a stale figure.
  EXPECT_TRUE(scanned.subgroups[0]->foundApps.empty());
  EXPECT_EQ(scanned.subgroups[0]->size, 0U);
  // A sub-group the purges did not name stays as scanned.
  EXPECT_EQ(scanned.subgroups[1]->found, (SizeDictionary{{"/c", 5}}));
  EXPECT_EQ(scanned.subgroups[1]->size, 5U);
}

TEST_F(ScanAndCleanTest, ASubGroupWithoutCleanerIsReportedAsStored) {
  // Restored for no user: no Trash cleaner, so no pair.
  MOScanSubGroup trash = storedSubGroup(Sub::trashBin, 30, "");
  trash.sections = {{0, "/t/A", 10}, {0, "/t/B", 20}};
  ScanGroup scanned(storedScan(ScanGroupName::leftovers, {trash}));
  MOScanSubGroup cleaned = storedSubGroup(Sub::trashBin, 10, "");
  cleaned.sections = {{0, "/t/A", 10}};
  scanned.mergeScanAndClean(ScanGroup(storedScan(ScanGroupName::leftovers, {cleaned})));
  // With no cleaner there is no pair to merge, so both sections and the size of 30 stay as stored.
  EXPECT_EQ(scanned.subgroups[0]->found.size(), 2U);
  EXPECT_EQ(scanned.subgroups[0]->size, 30U);
}

} // namespace
} // namespace lmr::test
