/*
 * Tests LoggedRequest, which shows a received request in logs. It shows up to shownBytes bytes of
 * the request, and when the request is longer it adds a " ... (N bytes)" suffix with the full
 * length. The debug form wraps the shown text as Optional("...") with its quotes escaped, and a
 * head that is not valid UTF-8 shows as nil in both forms.
 */
#include "foundation/LoggedRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace lmr {
namespace {

constexpr std::size_t shown = LoggedRequest::shownBytes;

struct Case {
  const char* name;
  std::string bytes;
  std::string description;
  std::string debugDescription;
};

class LoggedRequestTest : public ::testing::TestWithParam<Case> {};

TEST_P(LoggedRequestTest, ShowsAtMostTheFirstBytesAndTheLengthOfTheRest) {
  const LoggedRequest logged(GetParam().bytes);
  EXPECT_EQ(logged.description(), GetParam().description);
  EXPECT_EQ(logged.debugDescription(), GetParam().debugDescription);
  EXPECT_EQ(logged.length(), GetParam().bytes.size());
}

// A head of exactly shownBytes bytes is shown whole, with no suffix.
const std::string head(shown, 'a');
// "é" is two bytes; placed so that its second byte would be the first one cut off.
const std::string straddling = std::string(shown - 1, 'a') + "\xC3\xA9" + "tail";

// The expected counts assume shownBytes is 4096: head plus one byte is 4097. Straddling is 4095 +
// 2 + 4 = 4101 bytes and is cut to 4095, so the character is not split.
INSTANTIATE_TEST_SUITE_P(
    Requests, LoggedRequestTest,
    ::testing::Values(Case{"Short", "{\"method\":\"quit\"}", "{\"method\":\"quit\"}",
                           "Optional(\"{\\\"method\\\":\\\"quit\\\"}\")"},
                      Case{"ExactlyTheLimit", head, head, "Optional(\"" + head + "\")"},
                      Case{"OneByteOver", head + "b", head + " ... (4097 bytes)",
                           "Optional(\"" + head + "\") ... (4097 bytes)"},
                      Case{"CutBeforeASplitCharacter", straddling,
                           std::string(shown - 1, 'a') + " ... (4101 bytes)",
                           "Optional(\"" + std::string(shown - 1, 'a') + "\") ... (4101 bytes)"},
                      Case{"NotUTF8", "\xFF" + std::string(shown, 'a'), "nil ... (4097 bytes)",
                           "nil ... (4097 bytes)"},
                      Case{"Empty", "", "", "Optional(\"\")"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lmr
