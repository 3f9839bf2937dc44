/*
 * Checks that LMRData::store writes a whole scan run (the group, its sub-groups and the items
 * under each) and that loadLastScanGroup and read give it back. This holds both in memory and
 * after the store file is reopened. everyKindOfRun builds the reference run, and expectWholeRun
 * checks a read-back group against it field by field. The remaining tests cover the rows store
 * returns, background rows and the purge flag, sizes past the signed range, items and sub-groups
 * stored on their own, a run that fails partway through, and unknown entity names.
 */
#include "RunRecords.h"
#include "StoreTestFixture.h"

#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

namespace lmr {
namespace {

using test::failureMessageOf;
using test::fatalMessageOf;
using test::MemoryStoreTest;
using test::rowsOf;
using test::StoreFileTest;

using Name = IPCShared::ScanSubGroupName;

// Sizes above this are stored as this value, as the test of sizes beyond the signed range shows.
constexpr auto largestStoredSize = std::numeric_limits<std::int64_t>::max();

// One group with a sub-group of every kind the store keeps.
ScanGroupRecord everyKindOfRun() {
  // The created time has a fraction (.5) so the check shows it is kept exactly. The group's own
  // size of 9000 is stored as given, not summed from its sub-groups.
  auto group = test::groupRecord(ScanGroupName::system, 1'700'000'000.5, "alice", 9000);

  // Each path-to-size pair in found becomes one section of the sub-group.
  auto caches = test::subGroupRecord(Name::userCache, 30, "alice", "/Users/alice");
  caches.found = {{"/Users/alice/Library/Caches/a", 10}, {"/Users/alice/Library/Caches/b", 20}};
  group.subgroups.push_back(caches);

  // Two languages: fr with two folders and de with one. They are read back with the full names
  // French and German.
  auto localizations = test::subGroupRecord(Name::i18nApps, 600, "alice");
  localizations.foundLangs.insert(test::languageWith(
      "fr", 400, {"/Applications/A.app/fr.lproj", "/Applications/B.app/fr.lproj"}));
  localizations.foundLangs.insert(test::languageWith("de", 200, {"/Applications/A.app/de.lproj"}));
  group.subgroups.push_back(localizations);

  auto applications = test::subGroupRecord(Name::applications, 3000, "alice");
  applications.foundApps.insert(std::make_shared<Application>(
      "/Applications/Named.app", "Named", "/Applications/Named.app/Contents/Resources/i.icns", 2000,
      Date{1'600'000'000}, 12));
  // Every optional field is reset. It then reads back with no name or icon, lastOpen of
  // Date::distantPast and timesLaunched 0.
  auto bare = std::make_shared<Application>("/Applications/Bare.app", "", "", 1000, Date{}, 0);
  bare->name.reset();
  bare->icon.reset();
  bare->lastOpened.reset();
  bare->useCount.reset();
  applications.foundApps.insert(bare);
  group.subgroups.push_back(applications);

  // The pairs are a path and a last-open time. Each copy's size comes from its set's size.
  auto duplicates = test::subGroupRecord(Name::duplicates, 5000, "alice", "/Users/alice");
  duplicates.foundDups.push_back(
      test::duplicateSet("song.mp3", 1000,
                         {{"/Users/alice/Music/song.mp3", 1'500'000'000},
                          {"/Users/alice/Desktop/song.mp3", 1'500'000'001}}));
  duplicates.foundDups.push_back(test::duplicateSet("report.pdf", 1500,
                                                    {{"/Users/alice/a/report.pdf", 1},
                                                     {"/Users/alice/b/report.pdf", 2},
                                                     {"/Users/alice/c/report.pdf", 3}}));
  group.subgroups.push_back(duplicates);

  // found adds one section alongside the big files.
  auto bigFiles = test::subGroupRecord(Name::bigFiles, 300, "alice", "/Users/alice");
  bigFiles.found = {{"listed by the request", 0}};
  bigFiles.foundBigFiles.push_back(
      test::fileAt("/Users/alice/Movies/film.mov", 200, 1'400'000'000, FileType::movies));
  bigFiles.foundBigFiles.push_back(
      test::fileAt("/Users/alice/disk.iso", 100, 1'300'000'000, FileType::archives));
  // Only the second file gets a file name, so the first reads back with an empty one.
  bigFiles.foundBigFiles.back()->fileName = "disk.iso";
  group.subgroups.push_back(bigFiles);

  // This sub-group has found only, which becomes a single section, and it keeps no big files.
  auto memory = test::subGroupRecord(Name::memory, 123456);
  memory.found = {{"free", 123456}};
  group.subgroups.push_back(memory);
  return group;
}

// Maps each section's name to its size. A missing name becomes "?", and repeated names keep the
// last size.
std::map<std::string, std::int64_t> sectionsOf(const MOScanSubGroup& subGroup) {
  std::map<std::string, std::int64_t> sections;
  for (const auto& section : subGroup.sections) {
    sections[section.name.value_or("?")] = section.size;
  }
  return sections;
}

// If the sub-group is missing, a non-fatal failure is recorded and an empty static sub-group is
// returned, so the caller's checks fail instead of reading through an end iterator.
const MOScanSubGroup& subGroupNamed(const MOScanGroup& group, std::string_view name) {
  const auto found = std::find_if(group.scanSubGroups.begin(), group.scanSubGroups.end(),
                                  [&](const MOScanSubGroup& each) { return each.name == name; });
  if (found == group.scanSubGroups.end()) {
    ADD_FAILURE() << "no sub-group " << name;
    static const MOScanSubGroup none;
    return none;
  }
  return *found;
}

// Sub-groups are looked up by the names the store gives them, such as "User cache files", not by
// position. This works whatever order they are read back in.
void expectWholeRun(const MOScanGroup& group) {
  EXPECT_EQ(group.name, "System");
  EXPECT_EQ(group.userName, "alice");
  EXPECT_EQ(group.size, 9000);
  EXPECT_EQ(group.created, Date{1'700'000'000.5});
  EXPECT_FALSE(group.isPurge);
  ASSERT_EQ(group.scanSubGroups.size(), 6u);

  const auto& caches = subGroupNamed(group, "User cache files");
  EXPECT_EQ(caches.size, 30);
  EXPECT_EQ(caches.userName, "alice");
  EXPECT_EQ(caches.path, "/Users/alice");
  EXPECT_EQ(sectionsOf(caches),
            (std::map<std::string, std::int64_t>{{"/Users/alice/Library/Caches/a", 10},
                                                 {"/Users/alice/Library/Caches/b", 20}}));

  const auto& localizations = subGroupNamed(group, "Applications localizations");
  std::map<std::string, std::pair<std::int64_t, std::vector<std::string>>> languages;
  for (const auto& language : localizations.languages) {
    std::vector<std::string> paths;
    for (const auto& url : language.urls) {
      paths.push_back(url.path.value_or("?"));
    }
    std::sort(paths.begin(), paths.end());
    // The full name is derived from the language code: fr gives French and de gives German.
    EXPECT_EQ(language.fullName, language.name == "fr" ? "French" : "German");
    languages[language.name.value_or("?")] = {language.size, paths};
  }
  EXPECT_EQ(languages["fr"],
            (std::pair<std::int64_t, std::vector<std::string>>{
                400, {"/Applications/A.app/fr.lproj", "/Applications/B.app/fr.lproj"}}));
  EXPECT_EQ(languages["de"], (std::pair<std::int64_t, std::vector<std::string>>{
                                 200, {"/Applications/A.app/de.lproj"}}));
  // A localisation sub-group keeps its languages, not its sections.
  EXPECT_TRUE(localizations.sections.empty());

  const auto& applications = subGroupNamed(group, "Applications");
  ASSERT_EQ(applications.appsInstalled.size(), 2u);
  for (const auto& app : applications.appsInstalled) {
    if (app.path == "/Applications/Named.app") {
      EXPECT_EQ(app.name, "Named");
      EXPECT_EQ(app.iconPath, "/Applications/Named.app/Contents/Resources/i.icns");
      EXPECT_EQ(app.lastOpen, Date{1'600'000'000});
      EXPECT_EQ(app.size, 2000);
      EXPECT_EQ(app.timesLaunched, 12);
    } else {
      EXPECT_EQ(app.path, "/Applications/Bare.app");
      EXPECT_FALSE(app.name.has_value());
      EXPECT_FALSE(app.iconPath.has_value());
      // A missing last-open time reads back as the distant past, and a missing use count as 0.
      EXPECT_EQ(app.lastOpen, Date::distantPast());
      EXPECT_EQ(app.timesLaunched, 0);
    }
  }

  const auto& duplicates = subGroupNamed(group, "Duplicates");
  ASSERT_EQ(duplicates.duplicates.size(), 2u);
  EXPECT_EQ(duplicates.duplicates[0].name, "song.mp3");
  EXPECT_EQ(duplicates.duplicates[0].size, 1000);
  ASSERT_EQ(duplicates.duplicates[0].dups.size(), 2u);
  EXPECT_EQ(duplicates.duplicates[0].dups[1].path, "/Users/alice/Desktop/song.mp3");
  EXPECT_EQ(duplicates.duplicates[0].dups[1].lastopen, Date{1'500'000'001});
  // The file size is the set's 1000, since the copies were given only paths and times.
  EXPECT_EQ(duplicates.duplicates[0].dups[1].size, 1000);
  EXPECT_EQ(duplicates.duplicates[1].name, "report.pdf");
  ASSERT_EQ(duplicates.duplicates[1].dups.size(), 3u);
  EXPECT_EQ(duplicates.duplicates[1].dups[2].path, "/Users/alice/c/report.pdf");

  const auto& bigFiles = subGroupNamed(group, "BigFiles");
  EXPECT_EQ(sectionsOf(bigFiles),
            (std::map<std::string, std::int64_t>{{"listed by the request", 0}}));
  ASSERT_EQ(bigFiles.bigFiles.size(), 2u);
  EXPECT_EQ(bigFiles.bigFiles[0].path, "/Users/alice/Movies/film.mov");
  EXPECT_EQ(bigFiles.bigFiles[0].fileSize, 200);
  EXPECT_EQ(bigFiles.bigFiles[0].fileType, "Movies");
  EXPECT_EQ(bigFiles.bigFiles[0].lastOpen, Date{1'400'000'000});
  EXPECT_EQ(bigFiles.bigFiles[0].fileName, "");
  EXPECT_EQ(bigFiles.bigFiles[1].fileName, "disk.iso");
  EXPECT_EQ(bigFiles.bigFiles[1].fileType, "Archives");

  const auto& memory = subGroupNamed(group, "Memory");
  EXPECT_EQ(sectionsOf(memory), (std::map<std::string, std::int64_t>{{"free", 123456}}));
  EXPECT_TRUE(memory.bigFiles.empty());
}

// The run read back is the one stored, down to its object id.
TEST_F(MemoryStoreTest, RunIsReadBackWhole) {
  const MOScanGroup stored = store_->store(everyKindOfRun());

  const auto last = store_->loadLastScanGroup("System");

  ASSERT_TRUE(last.has_value());
  expectWholeRun(*last);
  EXPECT_EQ(last->objectID, stored.objectID);
}

// The row store returns carries the ids, names and sizes of its sub-groups but none of their
// items. Only a read fills those in.
TEST_F(MemoryStoreTest, ReturnedRowHoldsTheGroupAndItsSubGroupRows) {
  const MOScanGroup stored = store_->store(everyKindOfRun());
  const MOScanGroup read = *store_->loadLastScanGroup("System");

  EXPECT_EQ(stored.objectID, read.objectID);
  EXPECT_EQ(stored.name, read.name);
  EXPECT_EQ(stored.created, read.created);
  ASSERT_EQ(stored.scanSubGroups.size(), read.scanSubGroups.size());
  for (std::size_t index = 0; index < stored.scanSubGroups.size(); ++index) {
    const MOScanSubGroup& returned = stored.scanSubGroups[index];
    EXPECT_EQ(returned.objectID, read.scanSubGroups[index].objectID);
    EXPECT_EQ(returned.name, read.scanSubGroups[index].name);
    EXPECT_EQ(returned.size, read.scanSubGroups[index].size);
    EXPECT_TRUE(returned.sections.empty() && returned.duplicates.empty() &&
                returned.languages.empty() && returned.appsInstalled.empty() &&
                returned.bigFiles.empty());
  }
}

// Items stored on their own come back as rows with their members: the copies of a duplicate set,
// and a language with its full name and folders.
TEST_F(MemoryStoreTest, ItemOperationsGiveTheirRowsWithMembers) {
  const auto sets = store_->store(std::vector<std::shared_ptr<ModelDuplicate>>{
      test::duplicateSet("a", 5, {{"/x/a", 1}, {"/y/a", 2}})});
  SharedSet<Language> languages{test::languageWith("fr", 3, {"/p/fr.lproj"})};
  const auto stored = store_->store(languages);

  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].dups.size(), 2u);
  EXPECT_EQ(sets[0].dups[1].path, "/y/a");
  EXPECT_EQ(sets[0].dups[1].lastopen, Date{2});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].fullName, "French");
  ASSERT_EQ(stored[0].urls.size(), 1u);
  EXPECT_EQ(stored[0].urls[0].path, "/p/fr.lproj");
  const auto read = rowsOf<MODuplicates>(store_->read(LMRData::entityNames.duplicates));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].objectID, sets[0].objectID);
  EXPECT_EQ(read[0].dups.size(), 2u);
}

// The first store object is destroyed at the end of its block, closing the file before a new one
// opens it.
TEST_F(StoreFileTest, RunSurvivesReopening) {
  { LMRData().store(everyKindOfRun()); }

  LMRData store;
  const auto last = store.loadLastScanGroup("System");

  ASSERT_TRUE(last.has_value());
  expectWholeRun(*last);
}

TEST_F(MemoryStoreTest, ScanRequestRunIsHeldByABackgroundRowAndAPurgeRunIsMarked) {
  // true as the second argument makes one background row holding the scan run. The purge run gets
  // no background row but has isPurge set. Group rows read back in storing order.
  const auto scan = store_->store(test::groupRecord(ScanGroupName::leftovers, 10), true, false);
  const auto purge = store_->store(test::groupRecord(ScanGroupName::leftovers, 20), false, true);

  const auto background =
      rowsOf<MOBackgroundScanResults>(store_->read(LMRData::entityNames.backgroundScanResults));
  ASSERT_EQ(background.size(), 1u);
  ASSERT_EQ(background[0].scanGroup.size(), 1u);
  EXPECT_EQ(background[0].scanGroup[0].objectID, scan.objectID);
  EXPECT_TRUE(background[0].created.has_value());
  EXPECT_FALSE(scan.isPurge);
  EXPECT_TRUE(purge.isPurge);
  const auto groups = rowsOf<MOScanGroup>(store_->read(LMRData::entityNames.scanGroup));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_FALSE(groups[0].isPurge);
  EXPECT_TRUE(groups[1].isPurge);
}

TEST_F(MemoryStoreTest, BackgroundRowHoldsEveryGroupOfTheScan) {
  const auto system = store_->store(test::groupRecord(ScanGroupName::system, 10));
  const auto leftovers = store_->store(test::groupRecord(ScanGroupName::leftovers, 11));

  // Storing a list of group rows makes one background row that holds all of them, in the list's
  // order.
  store_->store(std::vector<MOScanGroup>{system, leftovers});

  const auto background =
      rowsOf<MOBackgroundScanResults>(store_->read(LMRData::entityNames.backgroundScanResults));
  ASSERT_EQ(background.size(), 1u);
  ASSERT_EQ(background[0].scanGroup.size(), 2u);
  EXPECT_EQ(background[0].scanGroup[0].name, "System");
  EXPECT_EQ(background[0].scanGroup[1].name, "Leftovers");
}

TEST_F(MemoryStoreTest, GroupWithoutSubGroupsIsOneRow) {
  store_->store(test::groupRecord(ScanGroupName::threats, 10));

  EXPECT_EQ(store_->read(LMRData::entityNames.scanGroup).size(), 1u);
  EXPECT_TRUE(store_->read(LMRData::entityNames.scanSubGroup).empty());
}

// ~0 is 2^64 − 1, past the signed 64-bit range. The group, sub-group, section and file sizes are
// each read back as 2^63 − 1.
TEST_F(MemoryStoreTest, SizesBeyondTheSignedRangeAreStoredAsTheLargest) {
  auto group = test::groupRecord(ScanGroupName::bigFiles, 10, "", ~std::uint64_t{0});
  auto bigFiles = test::subGroupRecord(Name::bigFiles, ~std::uint64_t{0});
  bigFiles.found = {{"huge", ~std::uint64_t{0}}};
  bigFiles.foundBigFiles.push_back(test::fileAt("/huge", ~std::uint64_t{0}, 1));
  group.subgroups.push_back(bigFiles);

  store_->store(group);
  const auto read = store_->loadLastScanGroup("BigFiles");

  EXPECT_EQ(read->size, largestStoredSize);
  EXPECT_EQ(read->scanSubGroups[0].size, largestStoredSize);
  EXPECT_EQ(read->scanSubGroups[0].sections[0].size, largestStoredSize);
  EXPECT_EQ(read->scanSubGroups[0].bigFiles[0].fileSize, largestStoredSize);
}

// An empty map stores and returns nothing. Items stored on their own belong to no sub-group, so
// none is made.
TEST_F(MemoryStoreTest, ItemOperationsOnTheirOwnMakeRowsOfNoSubGroup) {
  EXPECT_TRUE(store_->store(SectionMap{}).empty());
  const auto sections = store_->store(SectionMap{{"a", 1}, {"b", 2}});
  const auto urls = store_->store(std::vector<URL>{URL::fileURL("/x/fr.lproj", true)});

  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].name, "a");
  EXPECT_EQ(rowsOf<MOScanSection>(store_->read(LMRData::entityNames.scanSection)).size(), 2u);
  EXPECT_EQ(rowsOf<MOLanguageURL>(store_->read(LMRData::entityNames.languageURL))[0].path,
            "/x/fr.lproj");
  EXPECT_EQ(urls[0].objectID,
            rowsOf<MOLanguageURL>(store_->read(LMRData::entityNames.languageURL))[0].objectID);
  EXPECT_TRUE(store_->read(LMRData::entityNames.scanSubGroup).empty());
}

TEST_F(MemoryStoreTest, SubGroupOnItsOwnKeepsWhatItsNameCallsFor) {
  // A sub-group named for sections keeps its sections only, whatever else it holds.
  auto trash = test::subGroupRecord(Name::trashBin, 5, "bob");
  trash.found = {{"/Users/bob/.Trash/x", 5}};
  trash.foundDups.push_back(test::duplicateSet("x", 1, {{"/x", 1}}));
  trash.foundBigFiles.push_back(test::fileAt("/y", 1, 1));

  // The duplicate set and the big file are dropped, so no duplicates or file rows exist, and only
  // the one section is kept.
  const auto row = store_->store(trash);

  const auto read = rowsOf<MOScanSubGroup>(store_->read(LMRData::entityNames.scanSubGroup));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].objectID, row.objectID);
  EXPECT_EQ(read[0].sections.size(), 1u);
  EXPECT_TRUE(read[0].duplicates.empty());
  EXPECT_TRUE(read[0].bigFiles.empty());
  EXPECT_TRUE(store_->read(LMRData::entityNames.duplicates).empty());
  EXPECT_TRUE(store_->read(LMRData::entityNames.file).empty());
}

// Counts of every table, to see that a failed run left nothing behind.
std::map<std::string, int> rowCounts(const std::string& path) {
  // Opened read-only and apart from LMRData, so the counts come straight from the file.
  SQLite::Database database(path, SQLite::OPEN_READONLY);
  std::map<std::string, int> counts;
  for (const char* table :
       {"MOScanGroup", "MOScanSubGroup", "MOScanSection", "MOApplicationsInstalled", "MODuplicates",
        "MODupsDetails", "MOFile", "MOLanguage", "MOLanguageURL", "MOBackgroundScanResults"}) {
    counts[table] = database.execAndGet(std::string("SELECT count(*) FROM ") + table).getInt();
  }
  return counts;
}

// A first run is stored and then a trigger is added to the file. The trigger aborts the insert of
// any language folder at /fail/fr.lproj.
TEST_F(StoreFileTest, FailureInTheMiddleOfARunLeavesNoTraceOfIt) {
  { LMRData().store(everyKindOfRun(), true, false); }
  {
    // The localisation folders are written after the sections of the first sub-group: fail
    // there.
    SQLite::Database database(storePath(), SQLite::OPEN_READWRITE);
    database.exec("CREATE TRIGGER injected BEFORE INSERT ON MOLanguageURL "
                  "WHEN NEW.path = '/fail/fr.lproj' BEGIN SELECT RAISE(ABORT, 'injected'); END");
  }
  const auto before = rowCounts(storePath());
  auto failing = everyKindOfRun();
  failing.name = ScanGroupName::leftovers;
  // subgroups[1] is the localisation sub-group in everyKindOfRun's order. The added language's
  // folder is the one the trigger refuses.
  failing.subgroups[1].foundLangs.insert(test::languageWith("it", 1, {"/fail/fr.lproj"}));

  auto store = std::make_unique<LMRData>();
  const std::string message = failureMessageOf([&] { store->store(failing, true, false); });

  // The failure is thrown to the caller, and the trigger's text is kept inside the message.
  EXPECT_TRUE(message.starts_with("Can't context save ")) << message;
  EXPECT_NE(message.find("injected"), std::string::npos) << message;
  EXPECT_FALSE(store->loadLastScanGroup("Leftovers").has_value());
  EXPECT_EQ(store->read(LMRData::entityNames.scanGroup).size(), 1u);
  // The store is closed before rowCounts opens the file, so every table can be compared with its
  // count from before the failed run.
  store.reset();
  EXPECT_EQ(rowCounts(storePath()), before);
}

// Unknown entity names end through fatal rather than a thrown failure. A write reports the entity
// description, while read and deleteAll report that there is no such entity.
TEST_F(MemoryStoreTest, UnknownEntityNamesAreFatal) {
  EXPECT_EQ(fatalMessageOf([&] { store_->write("MONothing", {}); }),
            "Error creating entity description");
  EXPECT_EQ(fatalMessageOf([&] { store_->read("MONothing"); }),
            "Can't read entity MONothing: there is no such entity");
  EXPECT_EQ(fatalMessageOf([&] { store_->deleteAll("MONothing"); }),
            "Can't read entity MONothing: there is no such entity");
}

} // namespace
} // namespace lmr
