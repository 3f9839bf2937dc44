/*
 * Tests of ScanSubGroup::make, which turns a sub-group request dictionary into a ScanSubGroup or a
 * ScanGroupError. They check which error comes first when several apply, how many log lines a long
 * section list costs, and what each form of "sections" yields in found and toPurge. They also
 * check how section values convert to byte counts and that one path in two Unicode normalisations
 * counts once.
 */
#include "scan/ScanSubGroup.h"

#include "ScanTestFixture.h"

#include <limits>

namespace lmr::test {
namespace {

using nlohmann::json;
using Sub = IPCShared::ScanSubGroupName;

class ScanSubGroupRequestTest : public ScanTest {
protected:
  std::shared_ptr<ScanSubGroup> make(const json& input) {
    auto subgroup = ScanSubGroup::make(input, "alice", "");
    // A failed parse fails the test with the input dumped, and nullptr lets the caller stop at
    // ASSERT_TRUE.
    EXPECT_TRUE(subgroup.has_value()) << input.dump();
    return subgroup ? *subgroup : nullptr;
  }
};

TEST_F(ScanSubGroupRequestTest, ErrorsComeInTheirOrder) {
  const std::vector<std::pair<json, ScanGroupError>> cases{
      {json(5), ScanGroupError::invalidParameter},
      {json::array({{{"submoduleName", "Trash Bin"}}}), ScanGroupError::invalidParameter},
      {json::object(), ScanGroupError::nameNotFound},
      {{{"sections", json::array({"/a"})}}, ScanGroupError::nameNotFound},
      {{{"submoduleName", "trash bin"}}, ScanGroupError::invalidName},
      {{{"submoduleName", "trashBin"}}, ScanGroupError::invalidName},
      {{{"submoduleName", nullptr}}, ScanGroupError::invalidName},
      {{{"submoduleName", json::array({"Trash Bin"})}}, ScanGroupError::invalidName},
  };
  for (const auto& [input, error] : cases) {
    const auto subgroup = ScanSubGroup::make(input, "alice", "");
    ASSERT_FALSE(subgroup.has_value()) << input.dump();
    EXPECT_EQ(subgroup.error(), error) << input.dump();
  }
  // A valid sub-group with a bad user name still fails, as an invalid parameter.
  const auto badUser = ScanSubGroup::make({{"submoduleName", "Trash Bin"}}, "../bob", "");
  ASSERT_FALSE(badUser.has_value());
  EXPECT_EQ(badUser.error(), ScanGroupError::invalidParameter);
}

// A purge may name many keys: the first few are logged one by one and the others counted.
TEST_F(ScanSubGroupRequestTest, ManySectionsCostTheLogAFewLines) {
  const auto log = captureLog();
  json sections = json::array();
  for (int index = 0; index < 20; ++index) {
    sections.push_back("/Users/alice/Library/Caches/key-" + std::to_string(index));
  }
  const auto subgroup = make({{"submoduleName", "User cache files"}, {"sections", sections}});
  ASSERT_TRUE(subgroup);
  EXPECT_EQ(subgroup->found.size(), 20u);
  EXPECT_TRUE(log->contains("Found sections: 20 keys"));
  // Of 20 keys, 8 are logged one by one and the other 20 - 8 = 12 counted in one line.
  EXPECT_EQ(log->count("Found section: "), 8u);
  EXPECT_TRUE(log->contains("Found 12 more sections"));
}

TEST_F(ScanSubGroupRequestTest, SectionsAsAnArrayAreChosenWithNoBytes) {
  const auto subgroup =
      make({{"submoduleName", "Trash Bin"},
            {"sections", json::array({"/Users/alice/.Trash", "/tmp/a", "/Users/alice/.Trash"})}});
  ASSERT_TRUE(subgroup);
  EXPECT_EQ(subgroup->name, Sub::trashBin);
  const SizeDictionary expected{{"/Users/alice/.Trash", 0}, {"/tmp/a", 0}};
  EXPECT_EQ(subgroup->found, expected);
  EXPECT_EQ(subgroup->toPurge, expected);
  EXPECT_EQ(subgroup->size, 0U);
}

TEST_F(ScanSubGroupRequestTest, SectionsAsAnObjectKeepTheirUnsignedWholeNumbers) {
  constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
  const auto subgroup = make({{"submoduleName", "Trash Bin"},
                              {"sections",
                               {{"count", 123},
                                {"text", "123"},
                                {"negative", -5},
                                {"whole real", 7.0},
                                {"fraction", 7.5},
                                {"boolean", true},
                                {"null", nullptr},
                                {"largest", largest},
                                {"too large", 1.0e20}}}});
  ASSERT_TRUE(subgroup);
  // Only unsigned integers and whole reals keep their value; text, negatives, fractions, booleans,
  // null and 1e20, which exceeds the unsigned 64-bit range, become 0, while the unsigned maximum
  // is kept exactly.
  const SizeDictionary expected{{"count", 123},    {"text", 0},          {"negative", 0},
                                {"whole real", 7}, {"fraction", 0},      {"boolean", 0},
                                {"null", 0},       {"largest", largest}, {"too large", 0}};
  EXPECT_EQ(subgroup->found, expected);
  EXPECT_EQ(subgroup->toPurge, expected);
}

TEST_F(ScanSubGroupRequestTest, SectionsOfAnyOtherFormNameNothing) {
  // A mixed array yields nothing at all, not just its one string.
  for (const json& sections : {json("/tmp"), json(3), json::array({"/tmp", 3}), json(nullptr)}) {
    const auto subgroup = make({{"submoduleName", "Trash Bin"}, {"sections", sections}});
    ASSERT_TRUE(subgroup) << sections.dump();
    EXPECT_TRUE(subgroup->found.empty()) << sections.dump();
    EXPECT_TRUE(subgroup->toPurge.empty()) << sections.dump();
  }
}

TEST_F(ScanSubGroupRequestTest, NamesOfOneSectionInTwoNormalisationsAreOneSection) {
  const auto subgroup =
      make({{"submoduleName", "Trash Bin"},
            {"sections", {{"/Users/alice/caf\u00e9", 1}, {"/Users/alice/cafe\u0301", 2}}}});
  ASSERT_TRUE(subgroup);
  EXPECT_EQ(subgroup->toPurge.size(), 1U);
}

} // namespace
} // namespace lmr::test
