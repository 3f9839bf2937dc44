/*
 * Tests chunks(text, length). It splits text into consecutive pieces of at most length
 * user-perceived characters (grapheme clusters) and keeps their order, so joining the pieces gives
 * back the text; empty text or a length below one gives no pieces.
 */
#include "foundation/StringChunks.h"

#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lmr {
namespace {

// Counts graphemes rather than bytes, the unit chunks measures length in.
std::vector<std::size_t> characterCounts(const std::vector<std::string>& pieces) {
  std::vector<std::size_t> counts;
  for (const std::string& piece : pieces) {
    counts.push_back(unicode::graphemes(piece).size());
  }
  return counts;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) {
    text += piece;
  }
  return text;
}

TEST(StringChunksTest, PiecesOfAtMostTheLengthInOrder) {
  std::string text;
  for (int index = 0; index < 2050; ++index) {
    text += static_cast<char>('a' + index % 26);
  }
  const std::vector<std::string> pieces = chunks(text, 1024);
  // 2050 characters in pieces of 1024 leave a last piece of 2.
  EXPECT_EQ(characterCounts(pieces), (std::vector<std::size_t>{1024, 1024, 2}));
  EXPECT_EQ(joined(pieces), text);
  EXPECT_EQ(chunks("abcd", 2), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(chunks("abc", 5), (std::vector<std::string>{"abc"}));
}

TEST(StringChunksTest, CountsUserPerceivedCharactersNotBytes) {
  const std::string accented = "e\xCC\x81"; // e + combining acute: one character, three bytes
  std::string text;
  for (int index = 0; index < 5; ++index) {
    text += accented;
  }
  // Each accented letter is three bytes but one character, so the five of them split 2, 2, 1.
  EXPECT_EQ(chunks(text, 2),
            (std::vector<std::string>{accented + accented, accented + accented, accented}));
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  // With a length of 1 the flag still comes out as one piece although it spans several code
  // points, so splits fall only between graphemes.
  EXPECT_EQ(chunks(flag + "x" + flag, 1), (std::vector<std::string>{flag, "x", flag}));
}

TEST(StringChunksTest, NothingForEmptyTextOrLengthBelowOne) {
  EXPECT_TRUE(chunks("", 1024).empty());
  EXPECT_TRUE(chunks("abc", 0).empty());
  EXPECT_TRUE(chunks("abc", -5).empty());
}

} // namespace
} // namespace lmr
