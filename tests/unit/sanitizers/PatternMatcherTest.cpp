/*
 * Checks PatternMatcher against a brute-force scan on random data. Patterns are added with ranks
 * and then built, and feeding text returns a state whose best field holds the highest rank of any
 * contained pattern, or -1. The state fed back in carries a match across pieces of the text, so
 * feeding the text in pieces must give the same best as feeding it whole.
 */
#include "sanitizers/PatternMatcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace lmr {
namespace {

// The highest rank among the patterns the text contains, found the slow way.
std::int64_t bestByScanning(const std::vector<std::string>& patterns, const std::string& text) {
  // -1 means that no pattern occurs in the text.
  std::int64_t best = -1;
  for (std::size_t rank = 0; rank < patterns.size(); ++rank) {
    if (!patterns[rank].empty() && text.find(patterns[rank]) != std::string::npos) {
      // Ranks rise with the loop, so the last match kept is the highest rank. Empty patterns are
      // skipped.
      best = static_cast<std::int64_t>(rank);
    }
  }
  return best;
}

TEST(PatternMatcherTest, FindsWhatAScanOfEveryPatternFinds) {
  // A small alphabet makes overlapping and nested patterns common.
  std::mt19937 random(7);
  // A four-character alphabet makes overlapping and nested patterns common.
  const auto text = [&random](std::size_t length) {
    std::string result;
    for (std::size_t i = 0; i < length; ++i) {
      result.push_back("ab/c"[random() % 4]);
    }
    return result;
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> patterns;
    PatternMatcher matcher;
    for (int i = 0; i < 20; ++i) {
      // Lengths run from 0 to 5, so some patterns are empty and must never match.
      patterns.push_back(text(random() % 6));
      matcher.add(patterns.back(), i);
    }
    matcher.build();
    for (int i = 0; i < 50; ++i) {
      const std::string subject = text(random() % 40);
      // Fed whole, and in pieces split at every "/".
      EXPECT_EQ(matcher.feed({}, subject).best, bestByScanning(patterns, subject)) << subject;
      PatternMatcher::State state;
      std::size_t start = 0;
      for (std::size_t slash = subject.find('/'); slash != std::string::npos;
           slash = subject.find('/', slash + 1)) {
        state = matcher.feed(state, std::string_view(subject).substr(start, slash - start));
        // Each piece after the first starts with its "/", so the pieces rebuild the subject:
        // "ab/c/a" feeds "ab", "/c", "/a".
        start = slash;
      }
      state = matcher.feed(state, std::string_view(subject).substr(start));
      EXPECT_EQ(state.best, bestByScanning(patterns, subject)) << subject;
    }
  }
}

// Adding only an empty pattern leaves the matcher empty, and any text gives -1.
TEST(PatternMatcherTest, AnEmptyMatcherOrPatternMatchesNothing) {
  PatternMatcher matcher;
  matcher.add("", 3);
  matcher.build();
  EXPECT_TRUE(matcher.empty());
  EXPECT_EQ(matcher.feed({}, "anything").best, -1);
}

} // namespace
} // namespace lmr
