/*
 * Checks TrashBinSanitizer for user alice, whose .Trash starts with 600 + 400 = 1000 bytes.
 * purgeWith sets minTrashSizeToClean only when it is given one, then scans and purges the trash
 * key with that scan's findings. The trash is emptied only when it holds more than the minimum.
 * With no preferences, an empty trash or a key outside the trash, nothing is removed.
 */
#include "sanitizers/TrashBinSanitizer.h"

#include "SanitizerFixture.h"

#include <filesystem>
#include <optional>

namespace lmr::test {
namespace {

class TrashBinSanitizerTest : public SanitizerTest {
protected:
  TrashBinSanitizerTest() {
    sandbox_.addUser("alice");
    sandbox_.writeFileOfSize("Users/alice/.Trash/old.zip", 600);
    sandbox_.writeFileOfSize("Users/alice/.Trash/Project/notes.txt", 400);
  }

  // Purges the Trash with the given minimum (none: no preferences at all).
  PurgeResult purgeWith(std::optional<std::int64_t> minimum) {
    // With no minimum the preferences are left as they are, which on a fresh cleaner means none.
    if (minimum) {
      cleaner_->preferences = LMRPreferences();
      cleaner_->preferences->minTrashSizeToClean = *minimum;
    }
    return cleaner_->purge(sizes({{trash(), 0}}), Found{cleaner_->scan().found}, nullptr);
  }

  std::string trash() const { return sandbox_.path("Users/alice/.Trash"); }

  std::unique_ptr<TrashBinSanitizer> cleaner_ = TrashBinSanitizer::make("alice");
};

TEST_F(TrashBinSanitizerTest, TheScanReportsTheWholeTrashWhateverTheMinimum) {
  cleaner_->preferences = LMRPreferences();
  const auto result = cleaner_->scan();
  // The scan ignores the minimum and reports all 1000 bytes.
  EXPECT_EQ(result.total, 1000u);
  EXPECT_EQ(result.found, sizes({{trash(), 1000}}));
}

// A Trash left for its size says so in the log, with both figures.
TEST_F(TrashBinSanitizerTest, TheTrashIsEmptiedOnlyAboveTheMinimum) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> minimum;
    std::uint64_t freed;
    const char* logged;
  };
  // At 1000 bytes against a minimum of 1000 the trash stays, since it must hold more. 999, 0 and
  // -5 let it go. The default of 2147483648 keeps it and logs. No preferences keeps it without a
  // log line.
  const Case cases[] = {
      {"exactly the minimum", 1000, 0,
       "Trash left as it is: it holds 1000 bytes, not more than minTrashSizeToClean (1000 "
       "bytes)"},
      {"one byte above", 999, 1000, nullptr},
      {"zero", 0, 1000, nullptr},
      {"negative counts as zero", -5, 1000, nullptr},
      {"the default of 2 GiB", LMRPreferences().minTrashSizeToClean, 0,
       "Trash left as it is: it holds 1000 bytes, not more than minTrashSizeToClean (2147483648 "
       "bytes)"},
      {"no preferences", std::nullopt, 0, nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh cleaner for each case. purgeWith sets no preferences when the minimum is absent, so
    // a previous case's preferences would otherwise remain.
    cleaner_ = TrashBinSanitizer::make("alice");
    const auto log = captureLog();
    const auto result = purgeWith(test.minimum);
    EXPECT_EQ(result.freed, test.freed);
    EXPECT_EQ(log->count("Trash left as it is"), test.logged != nullptr ? 1u : 0u);
    if (test.logged != nullptr) {
      EXPECT_TRUE(log->contains(test.logged));
    }
    EXPECT_EQ(*result.freedPerFolder(), sizes({{trash(), test.freed}}));
    // old.zip survives exactly when nothing was freed, and the .Trash folder itself stays either
    // way.
    EXPECT_EQ(sandbox_.exists("Users/alice/.Trash/old.zip"), test.freed == 0);
    EXPECT_TRUE(sandbox_.exists("Users/alice/.Trash"));
    // Put the Trash back for the next case.
    sandbox_.writeFileOfSize("Users/alice/.Trash/old.zip", 600);
    sandbox_.writeFileOfSize("Users/alice/.Trash/Project/notes.txt", 400);
  }
}

TEST_F(TrashBinSanitizerTest, AnEmptyTrashIsNeverPurgedEvenWithAZeroMinimum) {
  std::filesystem::remove_all(sandbox_.path("Users/alice/.Trash/old.zip"));
  std::filesystem::remove_all(sandbox_.path("Users/alice/.Trash/Project"));
  // The trash then holds only an empty file, 0 bytes, which is not more than a minimum of 0.
  sandbox_.writeFile("Users/alice/.Trash/empty");
  const auto log = captureLog();
  const auto result = purgeWith(0);
  EXPECT_EQ(result.freed, 0u);
  EXPECT_TRUE(sandbox_.exists("Users/alice/.Trash/empty"));
  // No folder purge is even started.
  EXPECT_FALSE(log->contains("Purge directory:"));
}

TEST_F(TrashBinSanitizerTest, AKeyOutsideTheTrashIsRefusedEvenAboveTheMinimum) {
  sandbox_.writeFileOfSize("Users/alice/Documents/thesis.tex", 5000);
  cleaner_->preferences = LMRPreferences();
  cleaner_->preferences->minTrashSizeToClean = 0;
  // With a minimum of 0 the 1000-byte trash would qualify. Yet a key naming Documents frees
  // nothing, and the trash, not asked for, keeps old.zip.
  const auto result =
      cleaner_->purge(sizes({{sandbox_.path("Users/alice/Documents"), 0}}), Found{}, nullptr);
  EXPECT_EQ(result.freed, 0u);
  EXPECT_TRUE(sandbox_.exists("Users/alice/Documents/thesis.tex"));
  EXPECT_TRUE(sandbox_.exists("Users/alice/.Trash/old.zip"));
}

} // namespace
} // namespace lmr::test
