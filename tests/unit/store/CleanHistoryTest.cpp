/*
 * Checks the single clean-history row of LMRData. getCleanHistory makes the row on its first call
 * and hands back that same object afterwards, and a change to it reaches the file only with some
 * later save. Each StoreFileTest case opens the store twice in turn; the inner scope ends the
 * first store before the second one reads the file.
 */
#include "StoreTestFixture.h"

#include <gtest/gtest.h>

namespace lmr {
namespace {

using test::MemoryStoreTest;
using test::StoreFileTest;

// Reads every clean-history row, expecting each one to hold that type; std::get throws if a row
// holds another.
std::vector<std::shared_ptr<MOCleanHistory>> historyRows(LMRData& store) {
  std::vector<std::shared_ptr<MOCleanHistory>> rows;
  for (const StoredRow& row : store.read(LMRData::entityNames.cleanHistory)) {
    rows.push_back(std::get<std::shared_ptr<MOCleanHistory>>(row));
  }
  return rows;
}

TEST_F(MemoryStoreTest, CleanHistoryRowIsMadeOnceAndHandedOutAsTheSameRow) {
  const auto first = store_->getCleanHistory();
  const auto second = store_->getCleanHistory();

  ASSERT_NE(first, nullptr);
  // The two calls compare equal as pointers, so they share one object.
  EXPECT_EQ(first, second);
  EXPECT_FALSE(first->lastCompleteCleanDate.has_value());
  const auto rows = historyRows(*store_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], first);
}

TEST_F(MemoryStoreTest, ChangeNotSavedIsSeenByLaterFetches) {
  // The change is made on the handed-out object itself, so later fetches see it without a save.
  store_->getCleanHistory()->lastCompleteCleanDate = Date{1000};

  EXPECT_EQ(store_->getCleanHistory()->lastCompleteCleanDate, Date{1000});
}

TEST_F(StoreFileTest, ChangedRowReachesTheFileWithUpdate) {
  {
    LMRData store;
    store.getCleanHistory()->lastCompleteCleanDate = Date{1'700'000'000};
    store.update();
  }

  LMRData store;
  const auto rows = historyRows(store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->lastCompleteCleanDate, Date{1'700'000'000});
  // The reopened store hands out the row it read from the file instead of making a new one.
  EXPECT_EQ(store.getCleanHistory(), rows[0]);
}

TEST_F(StoreFileTest, ChangedRowReachesTheFileWithAnyLaterSave) {
  {
    LMRData store;
    store.getCleanHistory()->lastCompleteCleanDate = Date{5};
    // addEvent saves, and that save also carries the pending clean-history change.
    store.addEvent(Date{6}, "a", "c", "n");
  }

  LMRData store;
  EXPECT_EQ(store.getCleanHistory()->lastCompleteCleanDate, Date{5});
}

TEST_F(StoreFileTest, RowNeverSavedEndsWithTheStore) {
  {
    LMRData store;
    store.getCleanHistory()->lastCompleteCleanDate = Date{5};
  }

  LMRData store;
  // The row made in the first store was never saved, so the file holds none, and a new row starts
  // with no date.
  EXPECT_TRUE(historyRows(store).empty());
  EXPECT_FALSE(store.getCleanHistory()->lastCompleteCleanDate.has_value());
}

TEST_F(StoreFileTest, SavedRowChangedAgainKeepsItsSavedDateUntilTheNextSave) {
  {
    LMRData store;
    store.getCleanHistory()->lastCompleteCleanDate = Date{5};
    // Only the date at the last save, 5, reaches the file; 6 is lost when the store ends.
    store.update();
    store.getCleanHistory()->lastCompleteCleanDate = Date{6};
  }

  LMRData store;
  EXPECT_EQ(store.getCleanHistory()->lastCompleteCleanDate, Date{5});
}

} // namespace
} // namespace lmr
