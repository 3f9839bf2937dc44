/*
 * Tests of saving ScanGroup records in LMRData and restoring ScanGroup and ScanSubGroup objects
 * from stored rows. The fixture builds sub-groups on fake cleaners with hand-set sizes and found
 * items, so nothing is scanned before storing. The cases check a round trip of every item kind,
 * merging stored purge runs into the last scan read from an on-disk store, clamping sizes that
 * exceed the stored signed range, and restoring unknown names, negative sizes and nameless
 * applications. The last test shows that a restored sub-group builds its cleaner only when it
 * scans.
 */
#include "scan/ScanGroup.h"

#include "FakeSanitizer.h"
#include "ScanItems.h"
#include "ScanTestFixture.h"

#include "store/LMRData.h"

#include <limits>
#include <map>

namespace lmr::test {
namespace {

using nlohmann::json;
using Sub = IPCShared::ScanSubGroupName;
using Kind = SanitizerKind;

class ScanGroupStoreTest : public ScanTest {
protected:
  ScanGroupStoreTest() {
    sandbox_.addUser("alice");
    // Alice has one container from the start; the last test adds another after a restore to show
    // when the cleaner lists them.
    sandbox_.addContainer("alice", "com.example.editor");
  }

  std::shared_ptr<ScanSubGroup> subgroup(Sub name, Kind kind, std::uint64_t size) {
    // Sub-groups here get the path /Users/alice and a fake cleaner; found items are set by hand
    // afterwards.
    auto result = std::make_shared<ScanSubGroup>(
        name, "alice", "/Users/alice",
        FakeSanitizer::bind(std::make_shared<FakeSanitizer>(), kind));
    result->size = size;
    return result;
  }

  // A scanned group holding every kind of item the store keeps.
  std::shared_ptr<ScanGroup> everyKind() {
    auto made =
        std::make_shared<ScanGroup>(ScanGroupName::system, "alice",
                                    std::vector<std::shared_ptr<ScanSubGroup>>{
                                        subgroup(Sub::userCache, Kind::folders, 30),
                                        subgroup(Sub::i18nApps, Kind::languages, 600),
                                        subgroup(Sub::applications, Kind::applications, 2000),
                                        subgroup(Sub::duplicates, Kind::duplicates, 3000),
                                        subgroup(Sub::bigFiles, Kind::bigFiles, 300)});
    ScanGroup& group = *made;
    // 30 + 600 + 2000 + 3000 + 300 = 5930, the sum of the sub-group sizes.
    group.size = 5930;
    // A fractional second, so the restore is checked to keep sub-second precision.
    group.created = Date{1'700'000'000.5};
    group.subgroups[0]->found = {{"/Users/alice/Library/Caches/a", 10},
                                 {"/Users/alice/Library/Caches/b", 20}};
    group.subgroups[1]->foundLangs = {
        language("fr", 400, {"/Applications/A.app/fr.lproj", "/Applications/B.app/fr.lproj"}),
        language("de", 200, {"/Applications/A.app/de.lproj"})};
    group.subgroups[2]->foundApps = {application("/Applications/Named.app", "Named", 2000)};
    group.subgroups[3]->foundDups = {
        duplicateSet("song.mp3", 1000, {"/Users/alice/Music/song.mp3", "/Users/alice/song.mp3"}),
        duplicateSet("report.pdf", 1000, {"/Users/alice/a.pdf", "/Users/alice/b.pdf"})};
    group.subgroups[4]->foundBigFiles = {
        fileAt("/Users/alice/Movies/film.mov", 200, 1'400'000'000, FileType::movies),
        fileAt("/Users/alice/disk.iso", 100, 1'300'000'000, FileType::archives)};
    return made;
  }
};

std::map<std::string, std::uint64_t> languageSizes(const LanguageSet& languages) {
  // Keyed by name, so comparing two language sets ignores their order.
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& language : languages) {
    sizes[language->name] = language->size;
  }
  return sizes;
}

TEST_F(ScanGroupStoreTest, AGroupComesBackAsItWasStored) {
  const auto store = LMRData::inMemory();
  const auto made = everyKind();
  const ScanGroup& group = *made;
  store->store(group.record(), true, false);

  // Rows are looked up by the group's display name, here "System".
  const std::optional<MOScanGroup> row = store->loadLastScanGroup("System");
  ASSERT_TRUE(row.has_value());
  const ScanGroup restored(*row);
  EXPECT_EQ(restored.name, ScanGroupName::system);
  EXPECT_EQ(restored.size, 5930U);
  EXPECT_DOUBLE_EQ(restored.created.timeIntervalSince1970, 1'700'000'000.5);
  // The user of a stored group is its sub-groups'; the group itself does not read it back.
  EXPECT_EQ(restored.user, "");
  ASSERT_EQ(namesOf(restored.subgroups), namesOf(group.subgroups));
  for (std::size_t i = 0; i < restored.subgroups.size(); ++i) {
    EXPECT_EQ(restored.subgroups[i]->size, group.subgroups[i]->size);
    EXPECT_EQ(restored.subgroups[i]->userName, "alice");
    EXPECT_EQ(restored.subgroups[i]->path, "/Users/alice");
  }
  EXPECT_EQ(restored.subgroups[0]->found, group.subgroups[0]->found);
  // The fr entry of 400 and the de entry of 200 both come back.
  EXPECT_EQ(languageSizes(restored.subgroups[1]->foundLangs),
            (std::map<std::string, std::uint64_t>{{"de", 200}, {"fr", 400}}));
  for (const auto& language : restored.subgroups[1]->foundLangs) {
    // fr was stored with two folders and de with one.
    EXPECT_EQ(language->urls.size(), language->name == "fr" ? 2U : 1U);
  }
  ASSERT_EQ(restored.subgroups[2]->foundApps.size(), 1U);
  EXPECT_EQ((*restored.subgroups[2]->foundApps.begin())->asDictionary(),
            (*group.subgroups[2]->foundApps.begin())->asDictionary());
  ASSERT_EQ(restored.subgroups[3]->foundDups.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(restored.subgroups[3]->foundDups[i]->asDictionary(),
              group.subgroups[3]->foundDups[i]->asDictionary());
  }
  ASSERT_EQ(restored.subgroups[4]->foundBigFiles.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& file = *restored.subgroups[4]->foundBigFiles[i];
    const auto& original = *group.subgroups[4]->foundBigFiles[i];
    EXPECT_EQ(file.asDictionary(), original.asDictionary());
    // The file type is compared as well as the dictionary.
    EXPECT_EQ(file.fileType, original.fileType);
  }
}

TEST_F(ScanGroupStoreTest, ThePurgeRunsOfAStoredFileReduceItsLastScan) {
  const std::string trash = sandbox_.path("Users/alice/.Trash");
  {
    // A default LMRData opens a store backed by a file, which the storeURL check confirms.
    LMRData store;
    ASSERT_TRUE(store.storeURL().has_value());
    ScanGroup scan(ScanGroupName::leftovers, "alice",
                   {std::make_shared<ScanSubGroup>(Sub::trashBin, "alice", ""),
                    std::make_shared<ScanSubGroup>(Sub::temporaryFiles, "alice", "")});
    scan.subgroups[0]->found = {{trash + "/A", 10}, {trash + "/B", 20}};
    scan.subgroups[0]->size = 30;
    scan.subgroups[1]->found = {{"/tmp", 5}};
    scan.subgroups[1]->size = 5;
    scan.size = 35;
    store.store(scan.record(), true, false);

    // The purge run removes only section A of the trash; the second store call below passes the
    // flags the other way round and is read back among purgeRuns().
    ScanGroup purge(ScanGroupName::leftovers, "alice",
                    {std::make_shared<ScanSubGroup>(Sub::trashBin, "alice", "")});
    purge.subgroups[0]->found = {{trash + "/A", 10}};
    purge.size = 10;
    store.store(purge.record(), false, true);
  }
  // Read back by a store opened afresh on the same file.
  LMRData store;
  ScanGroup scanned(*store.loadLastScanGroup("Leftovers"));
  // Purge runs are read oldest first by "created" and merged into the last scan one by one.
  for (const StoredRow& purgeRun : store.read(LMRData::entityNames.scanGroup, "created",
                                              LMRData::asc, 0, LMRData::purgeRuns())) {
    scanned.mergeScanAndClean(ScanGroup(std::get<MOScanGroup>(purgeRun)));
  }
  // The module size stays 35 while the trash sub-group drops from 30 to 20 and loses section A;
  // temporary files keep their 5.
  EXPECT_EQ(scanned.asDictionary()["moduleSize"], 35U);
  EXPECT_EQ(scanned.asDictionary()["submodules"], json::parse(R"([
    {"submoduleName": "Trash Bin", "submoduleSize": 20,
     "sections": [{"sectionName": ")" + trash + R"(/B", "sectionSize": 20}]},
    {"submoduleName": "Temporary files", "submoduleSize": 5,
     "sections": [{"sectionName": "/tmp", "sectionSize": 5}]}])"));
}

TEST_F(ScanGroupStoreTest, SizesThatDoNotFitAreClampedWhenStored) {
  const auto store = LMRData::inMemory();
  ScanGroup group(ScanGroupName::leftovers, "alice",
                  {std::make_shared<ScanSubGroup>(Sub::trashBin, "alice", "")});
  constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
  // Group, sub-group and section all get the unsigned maximum, and each comes back as the signed
  // 64-bit maximum.
  group.size = largest;
  group.subgroups[0]->size = largest;
  group.subgroups[0]->found = {{"/t", largest}};
  store->store(group.record());
  const ScanGroup restored(*store->loadLastScanGroup("Leftovers"));
  constexpr auto largestStored =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(restored.size, largestStored);
  EXPECT_EQ(restored.subgroups[0]->size, largestStored);
  EXPECT_EQ(restored.subgroups[0]->found, (SizeDictionary{{"/t", largestStored}}));
}

TEST_F(ScanGroupStoreTest, NamesNoLongerKnownRestoreAsEmptyGroups) {
  MOScanSubGroup unknown;
  // Neither this name nor the missing name below is a known sub-group; both restore as
  // temporaryFiles with size 0, no sections, no user and no cleaner.
  unknown.name = "Old sub-group";
  unknown.size = 70;
  unknown.userName = "alice";
  unknown.sections = {{0, "/x", 70}};
  MOScanSubGroup nameless;
  nameless.size = 5;
  MOScanSubGroup negative;
  negative.name = "Trash Bin";
  // Negative sizes restore as 0: this -4, the section's -1 and the group's -9.
  negative.size = -4;
  negative.sections = {{0, "/t", -1}};
  MOScanGroup row;
  // An unknown group name restores as threats, which the reply shows as "Threats".
  row.name = "Old group";
  row.size = -9;
  row.scanSubGroups = {unknown, nameless, negative};

  const ScanGroup restored(row);
  EXPECT_EQ(restored.name, ScanGroupName::threats);
  EXPECT_EQ(restored.size, 0U);
  ASSERT_EQ(restored.subgroups.size(), 3U);
  for (const std::size_t i : {0U, 1U}) {
    const ScanSubGroup& subgroup = *restored.subgroups[i];
    EXPECT_EQ(subgroup.name, Sub::temporaryFiles);
    EXPECT_EQ(subgroup.size, 0U);
    EXPECT_TRUE(subgroup.found.empty());
    EXPECT_EQ(subgroup.userName, "");
    EXPECT_FALSE(subgroup.hasSanitizer());
  }
  EXPECT_EQ(restored.subgroups[2]->size, 0U);
  EXPECT_EQ(restored.subgroups[2]->found, (SizeDictionary{{"/t", 0}}));
  const json reply = restored.asDictionary();
  EXPECT_EQ(reply["moduleName"], "Threats");
  EXPECT_EQ(reply["submodules"][0]["sections"], json::array());
}

TEST_F(ScanGroupStoreTest, AStoredApplicationWithoutANameIsNotRestored) {
  MOScanSubGroup applications;
  applications.name = "Applications";
  // The first row has a name but no icon or date; the second has an icon and a date but no name
  // and is dropped.
  applications.appsInstalled = {
      {0, std::nullopt, std::nullopt, "Named", "/Applications/N.app", 5, 2},
      {0, "/i.icns", Date{1}, std::nullopt, "/Applications/X.app", 7, 1}};
  const ScanSubGroup restored(applications);
  ASSERT_EQ(restored.foundApps.size(), 1U);
  const auto& app = *restored.foundApps.begin();
  EXPECT_EQ(app->name, "Named");
  EXPECT_EQ(app->icon, "");
  // A missing icon restores as an empty string and a missing date as distantPast.
  EXPECT_EQ(app->lastOpened, Date::distantPast());
}

TEST_F(ScanGroupStoreTest, ARestoredSubGroupBuildsItsCleanerOnlyWhenItScans) {
  MOScanSubGroup caches;
  caches.name = "User cache files";
  caches.userName = "alice";
  caches.size = 1;
  const ScanSubGroup restoredOnly(caches);
  // hasSanitizer is true straight after the restore, with kind folders taken from the stored name.
  EXPECT_TRUE(restoredOnly.hasSanitizer());
  EXPECT_EQ(restoredOnly.sanitizerKind(), Kind::folders);

  ScanSubGroup restored(caches);
  // A container made after the restore is among the folders: the cleaner, which lists the
  // containers when it is built, was not built by the restore.
  const std::string data = sandbox_.addContainer("alice", "com.example.later");
  sandbox_.writeFileOfSize(data + "/Caches/late.db", 42);
  // A null work item is accepted here.
  EXPECT_EQ(restored.scan(nullptr), 42U);
  EXPECT_EQ(restored.found, (SizeDictionary{{sandbox_.path(data + "/Caches"), 42}}));
}

} // namespace
} // namespace lmr::test
