/*
 * Tests how PurgeRequest::from reads a purge request's JSON parameters, and how purgedModuleEntry
 * and purgeResultsMessage build the reply. A request exists only when "modules" is an array. A
 * user name or complete flag of the wrong type falls back to an empty name or to no flag. The
 * reply's parameters gain optional keys only when their values are known.
 */
#include "daemon/PurgeRequest.h"

#include <gtest/gtest.h>

namespace lmr {
namespace {

using nlohmann::json;

TEST(PurgeRequestTest, ReadsTheUserTheModulesAndTheCompleteFlag) {
  // The modules are kept as given: the element 42 is not checked here.
  const json modules = json::array({{{"moduleName", "System"}}, 42});
  const auto request =
      PurgeRequest::from({{"userName", "alice"}, {"modules", modules}, {"isCompletePurge", true}});

  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->userName, "alice");
  EXPECT_EQ(request->modules, modules);
  EXPECT_EQ(request->isCompletePurge, true);
}

TEST(PurgeRequestTest, WithoutAModulesArrayThereIsNoPurge) {
  // The third case's braces build an object of one pair, not an array, so it is refused like the
  // string.
  for (const json& parameters :
       {json::object(), json{{"modules", "System"}}, json{{"modules", {{"moduleName", "x"}}}}}) {
    EXPECT_FALSE(PurgeRequest::from(parameters).has_value()) << parameters;
  }
}

// A user name that is no string acts for no one; a flag that is no boolean says nothing.
TEST(PurgeRequestTest, ValuesOfAnotherTypeCountAsAbsent) {
  struct Case {
    json userName;
    json complete;
    std::optional<bool> expectedComplete;
  };
  // 42, an array and null all give the empty name; "true" and 1 are not booleans, so only false is
  // read as a flag.
  for (const Case& each : {Case{42, "true", std::nullopt}, Case{json::array(), 1, std::nullopt},
                           Case{nullptr, false, false}}) {
    const auto request = PurgeRequest::from({{"userName", each.userName},
                                             {"modules", json::array()},
                                             {"isCompletePurge", each.complete}});
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->userName, "");
    EXPECT_EQ(request->isCompletePurge, each.expectedComplete) << each.complete;
  }
}

// "isCompleteClean" is there only when the request said whether the purge is complete, and
// "lastCompleteCleanTimestamp" only when a complete clean is known.
TEST(PurgeRequestTest, TheReplyCarriesOnlyTheValuesThereAre) {
  // Leftovers with 10 bytes cleaned last and 30 in total.
  const json entry = purgedModuleEntry(ScanGroupName::leftovers, 10, 30);
  EXPECT_EQ(
      entry,
      json({{"moduleName", "Leftovers"}, {"lastCleanedBytes", 10}, {"totalCleanedBytes", 30}}));

  struct Case {
    std::optional<bool> complete;
    std::optional<Date> lastCompleteClean;
    json parameters;
  };
  const json modules = json::array({entry});
  for (const Case& each :
       {Case{std::nullopt, std::nullopt, {{"modules", modules}}},
        Case{std::nullopt, Date{5}, {{"modules", modules}, {"lastCompleteCleanTimestamp", 5.0}}},
        Case{
            true,
            Date{7},
            {{"modules", modules}, {"isCompleteClean", true}, {"lastCompleteCleanTimestamp", 7.0}}},
        Case{false, std::nullopt, {{"modules", modules}, {"isCompleteClean", false}}}}) {
    EXPECT_EQ(purgeResultsMessage(modules, each.complete, each.lastCompleteClean),
              json({{"method", "purgeResults"}, {"parameters", each.parameters}}));
  }
}

} // namespace
} // namespace lmr
