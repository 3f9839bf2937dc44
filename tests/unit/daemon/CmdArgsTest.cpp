/*
 * Checks CmdArgs' two conversions from text: cmdArgsFromValue turns any unmatched text into
 * CmdArgs::unknown, while fromRawValue gives an empty optional.
 */
#include "daemon/CmdArgs.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace lmr {
namespace {

// Matching is exact, so letter case, leading dashes, trailing spaces and the empty string all give
// unknown; the word "unknown" itself maps to the same case.
TEST(CmdArgsTest, FromValueRecognisesOnlyTheExactWords) {
  const std::pair<std::string, CmdArgs> cases[] = {
      {"backgroundScan", CmdArgs::backgroundScan},
      {"help", CmdArgs::help},
      {"unknown", CmdArgs::unknown},
      {"Help", CmdArgs::unknown},
      {"HELP", CmdArgs::unknown},
      {"--help", CmdArgs::unknown},
      {"backgroundscan", CmdArgs::unknown},
      {"help ", CmdArgs::unknown},
      {"", CmdArgs::unknown},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(cmdArgsFromValue(text), expected) << '"' << text << '"';
  }
}

// rawValue spells each case as in code, and fromRawValue inverts it for every case allCases lists.
TEST(CmdArgsTest, RawValuesAreTheCaseNamesAndRoundTrip) {
  for (const CmdArgs word : allCases<CmdArgs>()) {
    EXPECT_EQ(fromRawValue<CmdArgs>(rawValue(word)), word);
  }
  EXPECT_EQ(rawValue(CmdArgs::backgroundScan), "backgroundScan");
  EXPECT_FALSE(fromRawValue<CmdArgs>("Help").has_value());
}

} // namespace
} // namespace lmr
