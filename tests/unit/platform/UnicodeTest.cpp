/*
 * Pins down the canonical-equivalence helpers, UTF-8 validation and repair, and splitting text
 * into graphemes. canonicalKey must be the decomposed form, and canonicallyEqual, canonicalHash
 * and canonicallyLess must all agree with comparing keys. That agreement is what lets
 * CanonicalHash and CanonicalEqual serve as a matched pair in hashed containers. Bytes that are
 * not UTF-8 pass through the key unchanged and stand alone as graphemes, while
 * replacingInvalidUTF8 swaps each for a replacement sequence.
 */
#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <unordered_set>

namespace lmr::unicode {
namespace {

using namespace std::string_literals;

struct EquivalentPair {
  const char* name;
  std::string composed;
  std::string decomposed;
};

// GoogleTest finds this overload through argument-dependent lookup and prints only the name, not
// raw bytes, when a parameter is reported.
void PrintTo(const EquivalentPair& pair, std::ostream* stream) {
  *stream << pair.name;
}

class CanonicalEquivalenceTest : public testing::TestWithParam<EquivalentPair> {};

TEST_P(CanonicalEquivalenceTest, FormsAreEqualAndHashAlike) {
  const EquivalentPair& pair = GetParam();
  EXPECT_NE(pair.composed, pair.decomposed);
  EXPECT_TRUE(canonicallyEqual(pair.composed, pair.decomposed));
  EXPECT_EQ(canonicalKey(pair.composed), canonicalKey(pair.decomposed));
  EXPECT_EQ(canonicalHash(pair.composed), canonicalHash(pair.decomposed));
}

// The last argument names each instantiation after its name field, so names must be unique and
// usable as test names. "nextToInvalidByte" checks that an invalid byte does not stop
// decomposition of what follows it.
INSTANTIATE_TEST_SUITE_P(
    Pairs, CanonicalEquivalenceTest,
    testing::Values(EquivalentPair{"acute", "caf\xC3\xA9", "cafe\xCC\x81"},
                    EquivalentPair{"ring", "\xC3\x85ngstr\xC3\xB6m", "A\xCC\x8Angstro\xCC\x88m"},
                    EquivalentPair{"hangul", "\xED\x95\x9C",
                                   "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"},
                    // Combining marks of different classes in either order are one text.
                    EquivalentPair{"markOrder", "a\xCC\xA3\xCC\x81", "a\xCC\x81\xCC\xA3"},
                    EquivalentPair{"nextToInvalidByte", "\xFF\xC3\xA9",
                                   "\xFF"
                                   "e\xCC\x81"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CanonicalKeyTest, IsTheDecomposedForm) {
  // Precomposed input expands to the decomposed bytes, while ASCII and the empty string come back
  // unchanged.
  EXPECT_EQ(canonicalKey("caf\xC3\xA9"), "cafe\xCC\x81");
  EXPECT_EQ(canonicalKey("plain/ascii path"), "plain/ascii path");
  EXPECT_EQ(canonicalKey(""), "");
}

TEST(CanonicalKeyTest, KeepsInvalidBytesAndNulsInPlace) {
  // The invalid byte and the truncated lead byte at the end stay where they were, and only the
  // accented letter between them is decomposed.
  EXPECT_EQ(canonicalKey("ab\xFF\xC3\xA9\xC3"), "ab\xFF"
                                                "e\xCC\x81\xC3");
  // The s suffix keeps the NUL and what follows in the string, since a plain literal would end at
  // the NUL.
  EXPECT_EQ(canonicalKey("\xC3\xA9\0x"s), "e\xCC\x81\0x"s);
}

// The order of canonical keys, however the texts begin and end.
TEST(CanonicalKeyTest, CanonicallyLessOrdersAsTheKeysDo) {
  // These texts sit around ordering boundaries: prefixes against longer texts, precomposed against
  // decomposed against plain, invalid bytes, and a shorter component that sorts after a longer
  // one.
  const std::string texts[] = {"",
                               "/Users/alice/Library/Caches",
                               "/Users/alice/Library/Caches/",
                               "/Users/alice/Library/Caches/a",
                               "/Users/alice/Library/Caches/caf\xC3\xA9",
                               "/Users/alice/Library/Caches/cafe\xCC\x81",
                               "/Users/alice/Library/Caches/cafe",
                               "/Users/alice/Library/Caches/cafez",
                               "/Users/alice/Library/Caches/\xFF",
                               "/Users/alice/Library/Cache\xC3\xA9",
                               "/Users/alice/Library/Caches/b\xFF.txt",
                               "\xC3\x85ngstr\xC3\xB6m",
                               "A\xCC\x8Angstro\xCC\x88m",
                               "Angstrom"};
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      // Every ordered pair is checked, each text with itself included, so canonicallyLess must be
      // false for equal keys.
      EXPECT_EQ(canonicallyLess(a, b), canonicalKey(a) < canonicalKey(b)) << a << " < " << b;
    }
  }
}

TEST(CanonicalKeyTest, DistinctTextsStayDistinct) {
  EXPECT_FALSE(canonicallyEqual("cafe", "caf\xC3\xA9"));
  EXPECT_FALSE(canonicallyEqual("abc", "abd"));
  // Two different invalid bytes must not be merged into one key.
  EXPECT_FALSE(canonicallyEqual("\xFF", "\xFE"));
  // Compatibility forms are not canonical ones: the ligature "fi" is not "fi".
  EXPECT_FALSE(canonicallyEqual("\xEF\xAC\x81", "fi"));
}

TEST(CanonicalKeyTest, HashedContainersFindEitherForm) {
  // Declaring the set with this hash and equality is what lets a lookup in either spelling find
  // the stored entry.
  std::unordered_set<std::string, CanonicalHash, CanonicalEqual> names{"R\xC3\xA9sum\xC3\xA9.txt"};
  EXPECT_EQ(names.count("Re\xCC\x81sume\xCC\x81.txt"), 1U);
  EXPECT_EQ(names.count("Resume.txt"), 0U);
}

TEST(IsValidUTF8Test, AcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"ascii", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},    // U+1F600
      {"\0"s, true},                 // NUL is a character
      {"\xFF", false},               // never a UTF-8 byte
      {"\x80", false},               // continuation without a lead
      {"\xC3", false},               // truncated
      {"\xC0\xAF", false},           // overlong "/"
      {"\xE0\x80\xAF", false},       // overlong "/"
      {"\xED\xA0\x80", false},       // surrogate
      {"\xF4\x90\x80\x80", false},   // past U+10FFFF
      {"ok\xC3\xA9then\xFF", false}, // invalid at the end only
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(isValidUTF8(testCase.bytes), testCase.valid)
        << testing::PrintToString(testCase.bytes);
  }
}

TEST(ReplacingInvalidUTF8Test, ReplacesEachBadByteOnly) {
  EXPECT_EQ(replacingInvalidUTF8("caf\xC3\xA9"), "caf\xC3\xA9");
  // Each bad byte gets its own replacement: two bad bytes give two, and the valid neighbours are
  // untouched.
  EXPECT_EQ(replacingInvalidUTF8("a\xFF\xFE"
                                 "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  // A lead byte truncated at the end is replaced once, as a single bad sequence.
  EXPECT_EQ(replacingInvalidUTF8("\xC3"), "\xEF\xBF\xBD");
}

TEST(GraphemesTest, SplitsIntoUserPerceivedCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  // Empty text gives an empty vector. Pairs of flag symbols, joiner sequences and jamo sequences
  // each stay one grapheme.
  const Case cases[] = {
      {"empty", "", {}},
      {"ascii", "ab", {"a", "b"}},
      {"combiningAccent", "e\xCC\x81x", {"e\xCC\x81", "x"}},
      {"crlf", "\r\na", {"\r\n", "a"}},
      {"flags",
       "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
       {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"}},
      {"zwjFamily",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!",
       {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "!"}},
      {"hangulJamo",
       "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB",
       {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"}},
      // A byte that is not UTF-8 stands alone; the accent after it starts a new character.
      {"invalidByte", "a\xFF\xCC\x81", {"a", "\xFF", "\xCC\x81"}},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(graphemes(testCase.text), testCase.expected) << testCase.name;
  }
}

} // namespace
} // namespace lmr::unicode
