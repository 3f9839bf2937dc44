/*
 * Checks the JSON reply that asDictionary builds for sub-groups and groups. Folder sub-groups list
 * the paths in found as sections. Item sub-groups (duplicates, big files, languages, applications)
 * list their items with extra fields. A group wraps its sub-groups with its own size and scan
 * time. Each test sets the fields a scan would fill and compares the result with a parsed literal.
 * Arrays compare in order, so section and sub-group order are part of what is checked. Cleaners
 * are FakeSanitizers, and the memory case reads the fixture's host memory instead.
 */
#include "scan/ScanGroup.h"

#include "FakeSanitizer.h"
#include "ScanItems.h"
#include "ScanTestFixture.h"

namespace lmr::test {
namespace {

using nlohmann::json;
using Sub = IPCShared::ScanSubGroupName;
using Kind = SanitizerKind;

class ReplyDictionaryTest : public ScanTest {
protected:
  // Builds a sub-group for the test user with an empty path. It is bound to a new FakeSanitizer of
  // the given kind, or it has no binding at all when kind is empty, which leaves it without a
  // cleaner.
  std::shared_ptr<ScanSubGroup> subgroup(Sub name, std::optional<Kind> kind) {
    std::optional<SanitizerBinding> binding;
    if (kind) {
      binding = FakeSanitizer::bind(std::make_shared<FakeSanitizer>(), *kind);
    }
    return std::make_shared<ScanSubGroup>(name, "alice", "", binding);
  }
};

TEST_F(ReplyDictionaryTest, AFolderSubGroupListsItsSections) {
  const auto folders = subgroup(Sub::trashBin, Kind::folders);
  folders->size = 30;
  // The zero-sized path is still a section, so an empty folder is not dropped from the reply.
  folders->found = {{"/Users/alice/.Trash", 30}, {"/tmp/empty", 0}};
  // A duplicate set on a folder sub-group does not reach the reply: a folder reply takes its
  // sections from found only.
  folders->foundDups = {duplicateSet("not shown", 1)};
  EXPECT_EQ(folders->asDictionary(), json::parse(R"({
    "submoduleName": "Trash Bin", "submoduleSize": 30,
    "sections": [{"sectionName": "/Users/alice/.Trash", "sectionSize": 30},
                 {"sectionName": "/tmp/empty", "sectionSize": 0}]})"));
}

TEST_F(ReplyDictionaryTest, TheMemorySubGroupShowsTheFreeMemory) {
  hostMemory_->setPageSize(std::uint64_t{4096});
  // Free memory is free pages times page size: 3 × 4096 = 12288, which scan returns and the reply
  // shows as the one "free" section.
  hostMemory_->setFreePages(std::uint64_t{3});
  hostMemory_->setPurge({}, 5);
  ScanSubGroup memory(Sub::memory, "", "");
  EXPECT_EQ(memory.scan(nullptr), 3U * 4096U);
  EXPECT_EQ(memory.asDictionary(), json::parse(R"({
    "submoduleName": "Memory", "submoduleSize": 12288,
    "sections": [{"sectionName": "free", "sectionSize": 12288}]})"));
  // The purge measures again; it removed nothing by key, so it keeps no section.
  EXPECT_EQ(memory.purge(nullptr), 5U * 4096U);
  EXPECT_EQ(memory.asDictionary(), json::parse(R"({
    "submoduleName": "Memory", "submoduleSize": 20480, "sections": []})"));
}

TEST_F(ReplyDictionaryTest, ItemSubGroupsListTheirItems) {
  const auto duplicates = subgroup(Sub::duplicates, Kind::duplicates);
  duplicates->size = 20;
  // Each file of the set becomes an entry carrying the set's size, 10 each. submoduleSize stays
  // the 20 set above, so the reply reports the field as set and does not add up the items.
  duplicates->foundDups = {duplicateSet("a.jpg", 10, {"/p/a.jpg", "/p/b.jpg"})};
  // found is ignored by an item sub-group, just as foundDups is by a folder one.
  duplicates->found = {{"/not/shown", 1}};
  EXPECT_EQ(duplicates->asDictionary(), json::parse(R"({
    "submoduleName": "Duplicates", "submoduleSize": 20,
    "sections": [{"sectionName": "a.jpg", "sectionSize": 10, "duplicates": [
      {"filePath": "/p/a.jpg", "fileSize": 10, "lastOpen": 1700000000.0},
      {"filePath": "/p/b.jpg", "fileSize": 10, "lastOpen": 1700000000.0}]}]})"));

  const auto bigFiles = subgroup(Sub::bigFiles, Kind::bigFiles);
  bigFiles->size = 50;
  // The reply normalizes the path, so "/p/./films/../big.mov" becomes "/p/big.mov". A big-file
  // section has an empty name, and it carries the path and the fractional last-open time
  // unchanged.
  bigFiles->foundBigFiles = {fileAt("/p/./films/../big.mov", 50, 1600000000.5)};
  EXPECT_EQ(bigFiles->asDictionary(), json::parse(R"({
    "submoduleName": "BigFiles", "submoduleSize": 50,
    "sections": [{"sectionName": "", "sectionSize": 50, "filePath": "/p/big.mov",
                  "lastOpen": 1600000000.5}]})"));

  const auto languages = subgroup(Sub::i18nSystem, Kind::languages);
  languages->size = 40;
  // The language code appears as its display name, and its folder URLs are not listed.
  languages->foundLangs = {language("fr", 40, {"/System/Library/fr.lproj"})};
  EXPECT_EQ(languages->asDictionary(), json::parse(R"({
    "submoduleName": "MacOS localizations", "submoduleSize": 40,
    "sections": [{"sectionName": "French", "sectionSize": 40}]})"));
}

TEST_F(ReplyDictionaryTest, AnApplicationWithoutANameIsLeftOutButCounted) {
  const auto applications = subgroup(Sub::applications, Kind::applications);
  applications->size = 35;
  applications->foundApps = {application("/Applications/A.app", "A", 30),
                             application("/Applications/Nameless.app", std::nullopt, 5)};
  EXPECT_EQ(applications->asDictionary(), json::parse(R"({
    "submoduleName": "Applications", "submoduleSize": 35,
    "sections": [{"sectionName": "A", "sectionSize": 30, "iconPath": "/icon.icns",
                  "timesLaunched": 3, "lastLaunchTimeStamp": 1600000000.0}]})"));
}

TEST_F(ReplyDictionaryTest, ASubGroupWithoutCleanerHasNoSections) {
  const auto log = captureLog();
  ScanSubGroup junk(Sub::develJunk, "alice", "");
  junk.found = {{"/requested", 0}};
  // With no cleaner, scan returns 0 and logs the requested dictionary. The reply then has no
  // sections, even though found holds an entry.
  EXPECT_EQ(junk.scan(nullptr), 0U);
  EXPECT_EQ(junk.asDictionary(), json::parse(R"({
    "submoduleName": "Development junk", "submoduleSize": 0, "sections": []})"));
  EXPECT_TRUE(log->contains("Sanitizer not set:[\"/requested\": 0]"));
}

TEST_F(ReplyDictionaryTest, AGroupListsItsSubGroupsInOrder) {
  const auto trash = subgroup(Sub::trashBin, Kind::folders);
  trash->size = 7;
  trash->found = {{"/t", 7}};
  // The second sub-group has no cleaner, yet it is still listed, in second place.
  ScanGroup group(ScanGroupName::leftovers, "alice", {trash, subgroup(Sub::develJunk, {})});
  group.size = 7;
  // lastScanTimestamp keeps the fractional part of created.
  group.created = Date{1700000000.25};
  EXPECT_EQ(group.asDictionary(), json::parse(R"({
    "moduleName": "Leftovers", "moduleSize": 7, "lastScanTimestamp": 1700000000.25,
    "submodules": [
      {"submoduleName": "Trash Bin", "submoduleSize": 7,
       "sections": [{"sectionName": "/t", "sectionSize": 7}]},
      {"submoduleName": "Development junk", "submoduleSize": 0, "sections": []}]})"));
}

// Groups built with no sub-groups scan to size 0 and an empty submodules array. Their moduleName
// is the raw value of the group name.
TEST_F(ReplyDictionaryTest, GroupsWithoutDefaultsScanToNothing) {
  for (const auto name :
       {ScanGroupName::threats, ScanGroupName::archive, ScanGroupName::extensions}) {
    ScanGroup group(name, "alice", {});
    group.scan(nullptr);
    const json reply = group.asDictionary();
    EXPECT_EQ(reply["moduleName"], rawValue(name));
    EXPECT_EQ(reply["moduleSize"], 0U);
    EXPECT_EQ(reply["submodules"], json::array());
  }
}

} // namespace
} // namespace lmr::test
