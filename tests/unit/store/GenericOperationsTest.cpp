/*
 * Checks the untyped write, read and deleteAll of LMRData, and when pending changes reach the
 * file. write takes a map from column names to StoreValue, rowsOf turns the rows read back into
 * typed records, and failureMessageOf captures the message of a failed save. The file cases open
 * the database a second time with SQLiteCpp to see what is on disk.
 */
#include "RunRecords.h"
#include "StoreTestFixture.h"

#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>

namespace lmr {
namespace {

using test::failureMessageOf;
using test::MemoryStoreTest;
using test::rowsOf;
using test::StoreFileTest;

TEST_F(MemoryStoreTest, WrittenRowIsReadBack) {
  // std::monostate stands for a null column and reads back as an empty optional.
  store_->write(LMRData::entityNames.scanGroup, {{"name", std::string("Memory")},
                                                 {"size", std::int64_t{12}},
                                                 {"isPurge", true},
                                                 {"created", Date{77}},
                                                 {"userName", std::monostate{}}});

  const auto rows = rowsOf<MOScanGroup>(store_->read(LMRData::entityNames.scanGroup));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Memory");
  EXPECT_EQ(rows[0].size, 12);
  EXPECT_TRUE(rows[0].isPurge);
  EXPECT_EQ(rows[0].created, Date{77});
  EXPECT_FALSE(rows[0].userName.has_value());
}

TEST_F(MemoryStoreTest, RowWrittenWithNothingHasEmptyValuesAndZeroNumbers) {
  // With an empty map, optional columns read back empty, numbers as 0 and the flag as false.
  store_->write(LMRData::entityNames.scanGroup, {});

  const auto row = rowsOf<MOScanGroup>(store_->read(LMRData::entityNames.scanGroup)).at(0);
  EXPECT_FALSE(row.name.has_value());
  EXPECT_FALSE(row.created.has_value());
  EXPECT_EQ(row.size, 0);
  EXPECT_FALSE(row.isPurge);
}

TEST_F(MemoryStoreTest, BadValuesOfWriteFailAsAFailedSave) {
  // The five bad inputs are an unknown column, a relation name, a string for a number, a null for
  // a required number and a key carrying SQL text.
  for (const auto& data : std::vector<std::map<std::string, StoreValue>>{
           {{"nmae", std::string("x")}},
           {{"scanGroup", std::int64_t{1}}},
           {{"size", std::string("12")}},
           {{"size", std::monostate{}}},
           {{"name) VALUES ('x'); DROP TABLE MOScanGroup; --", std::string("x")}}}) {
    const std::string message =
        failureMessageOf([&] { store_->write(LMRData::entityNames.scanSubGroup, data); });
    EXPECT_TRUE(message.starts_with("Can't context save ")) << message;
  }
  // None of the failed writes left a row behind.
  EXPECT_TRUE(store_->read(LMRData::entityNames.scanSubGroup).empty());
}

TEST_F(StoreFileTest, UnsavedChangesAreSeenByFetchesButNotByTheFile) {
  {
    LMRData store;
    // Storing preferences writes them through to the file, as the second connection's count of 1
    // shows, while the new history row stays pending. store(std::nullopt) then deletes the
    // preferences for fetches only.
    store.store(LMRPreferences{});
    store.getCleanHistory();
    store.store(std::nullopt);

    EXPECT_EQ(store.read(LMRData::entityNames.cleanHistory).size(), 1u);
    EXPECT_TRUE(store.read(LMRData::entityNames.preferences).empty());
    SQLite::Database other(storePath(), SQLite::OPEN_READONLY);
    EXPECT_EQ(other.execAndGet("SELECT count(*) FROM CleanHistory").getInt(), 0);
    EXPECT_EQ(other.execAndGet("SELECT count(*) FROM MOPreferences").getInt(), 1);
  }

  // After reopening, the file's state is what counts: no history row and one preferences row.
  LMRData store;
  EXPECT_TRUE(store.read(LMRData::entityNames.cleanHistory).empty());
  EXPECT_EQ(store.read(LMRData::entityNames.preferences).size(), 1u);
}

TEST_F(StoreFileTest, NextSaveWritesEverythingPendingWhoeverMadeIt) {
  {
    LMRData store;
    store.store(LMRPreferences{});
    store.getCleanHistory();
    store.store(std::nullopt);
    // Storing a group record saves, and that save also writes the pending history row and the
    // deletion of the preferences.
    store.store(test::groupRecord(ScanGroupName::memory, 1));
  }

  LMRData store;
  EXPECT_EQ(store.read(LMRData::entityNames.cleanHistory).size(), 1u);
  EXPECT_TRUE(store.read(LMRData::entityNames.preferences).empty());
}

TEST_F(MemoryStoreTest, DeletingRunsTakesTheirMembersAlong) {
  auto group = test::groupRecord(ScanGroupName::duplicates, 1);
  auto duplicates = test::subGroupRecord(IPCShared::ScanSubGroupName::duplicates);
  duplicates.foundDups.push_back(test::duplicateSet("a", 1, {{"/a", 1}, {"/b", 1}}));
  group.subgroups.push_back(duplicates);
  store_->store(group, true, false);

  // Deleting the groups also removes their sub-groups, duplicate sets and duplicate details.
  store_->deleteAll(LMRData::entityNames.scanGroup);

  for (std::string_view entity :
       {LMRData::entityNames.scanGroup, LMRData::entityNames.scanSubGroup,
        LMRData::entityNames.duplicates, LMRData::entityNames.duplicatesDetails}) {
    EXPECT_TRUE(store_->read(entity).empty()) << entity;
  }
  const auto background =
      rowsOf<MOBackgroundScanResults>(store_->read(LMRData::entityNames.backgroundScanResults));
  // One background-results row remains, with its list of scan groups now empty.
  ASSERT_EQ(background.size(), 1u);
  EXPECT_TRUE(background[0].scanGroup.empty());
}

TEST_F(MemoryStoreTest, DeletedCleanHistoryRowIsNoLongerHandedOut) {
  const auto first = store_->getCleanHistory();
  first->lastCompleteCleanDate = Date{3};

  store_->deleteAll(LMRData::entityNames.cleanHistory);
  // Deleting and then saving discards the row that was handed out, so the next call makes a new
  // row with no date.
  store_->update();

  EXPECT_TRUE(store_->read(LMRData::entityNames.cleanHistory).empty());
  const auto second = store_->getCleanHistory();
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->lastCompleteCleanDate.has_value());
}

TEST_F(MemoryStoreTest, MembersOfItemRowsComeWithThem) {
  // store returns the record it saved, carrying the objectIDs that the rows read back are compared
  // with.
  const auto group = store_->store([] {
    auto record = test::groupRecord(ScanGroupName::system, 1);
    auto languages = test::subGroupRecord(IPCShared::ScanSubGroupName::i18nSystem);
    languages.foundLangs.insert(test::languageWith("fr", 2, {"/a/fr.lproj", "/b/fr.lproj"}));
    record.subgroups.push_back(languages);
    return record;
  }());

  const auto languages = rowsOf<MOLanguage>(store_->read(LMRData::entityNames.language));
  const auto subGroups = rowsOf<MOScanSubGroup>(store_->read(LMRData::entityNames.scanSubGroup));

  ASSERT_EQ(languages.size(), 1u);
  // The language row keeps both of its folders, and the sub-group row links that one language.
  EXPECT_EQ(languages[0].urls.size(), 2u);
  ASSERT_EQ(subGroups.size(), 1u);
  EXPECT_EQ(subGroups[0].languages.size(), 1u);
  EXPECT_EQ(subGroups[0].objectID, group.scanSubGroups[0].objectID);
}

} // namespace
} // namespace lmr
