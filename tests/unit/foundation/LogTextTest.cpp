#include "foundation/LogText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lmr {
namespace {

using namespace std::string_literals;

TEST(QuotedDebugStringTest, QuotesAndEscapesLikeTheTargetPlatform) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The s suffix keeps the embedded NUL in the string, and it is escaped as \0. The single quote
  // is escaped too.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"it's", R"("it\'s")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"nul\0end"s, R"("nul\0end")"},
      {"\x01\x1b\x7f", R"("\u{01}\u{1b}\u{7f}")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(quotedDebugString(testCase.text), testCase.expected)
        << testing::PrintToString(testCase.text);
  }
}

TEST(DebugTextTest, StringsAreQuotedAndOptionalsWrapped) {
  EXPECT_EQ(debugText(std::string("path/a b")), R"("path/a b")");
  EXPECT_EQ(debugText("literal"), R"("literal")");
  EXPECT_EQ(debugText(std::optional<std::string>("x")), R"(Optional("x"))");
  // An empty optional prints as nil.
  EXPECT_EQ(debugText(std::optional<int>()), "nil");
  EXPECT_EQ(debugText(42), "42");
}

} // namespace
} // namespace lmr
