/*
 * Tests IPCLineFramer, which cuts an appended byte stream at newlines and passes each finished
 * line, or a marker for a dropped one, to a callback. The feed helper turns every piece into text,
 * so a case can list its expected output as strings. The parameterised cases use a length limit of
 * 8 and also check how many bytes stay pending for an unfinished line. A separate test has two
 * framers share one ByteBudget.
 */
#include "foundation/IPCLineFramer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace lmr {
namespace {

// What the framer gives back, written as text: a line as itself, a dropped line as "<too long>".
std::vector<std::string> feed(IPCLineFramer& framer, const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  for (const std::string& chunk : chunks) {
    framer.append(chunk, [&](IPCLineFramer::Piece&& piece) {
      // tooLong is checked before overBudget; a piece with neither flag set is a finished line.
      out.push_back(piece.tooLong ? "<too long>" : piece.overBudget ? "<over budget>" : piece.line);
      return true;
    });
  }
  return out;
}

struct FramerCase {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<std::string> pieces;
  // Bytes still held for an unfinished line after all chunks are fed.
  std::size_t pendingAfter;
};

void PrintTo(const FramerCase& c, std::ostream* os) {
  *os << c.name;
}

class IPCLineFramerTest : public ::testing::TestWithParam<FramerCase> {};

TEST_P(IPCLineFramerTest, CutsTheStreamAtNewlines) {
  // A limit of 8 bytes makes the length cases small.
  IPCLineFramer framer(8);
  EXPECT_EQ(feed(framer, GetParam().chunks), GetParam().pieces);
  EXPECT_EQ(framer.pendingSize(), GetParam().pendingAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, IPCLineFramerTest,
    ::testing::Values(
        FramerCase{"TwoLinesInOneChunk", {"ab\ncd\n"}, {"ab", "cd"}, 0},
        FramerCase{"TailWaitsForItsNewline", {"ab\ncd"}, {"ab"}, 2},
        FramerCase{"LineCompletedOverChunks", {"a", "bc", "d\ne"}, {"abcd"}, 1},
        FramerCase{"EmptyLinesKept", {"\n\nx\n"}, {"", "", "x"}, 0},
        FramerCase{"LineOfExactlyTheLimit", {"1234", "5678\n"}, {"12345678"}, 0},
        FramerCase{"CompleteLineOverTheLimit", {"123456789\nok\n"}, {"<too long>", "ok"}, 0},
        FramerCase{"PendingLineOverTheLimitSkippedToItsEnd",
                   {"12345", "6789", "more bytes", "still\nok\n"},
                   {"<too long>", "ok"},
                   0},
        FramerCase{"PendingLineOverTheLimitKeepsNothing", {"123456789", "abc"}, {"<too long>"}, 0},
        FramerCase{"NextLineAfterASkippedOneIsKept", {"123456789\nnext"}, {"<too long>"}, 4}),
    [](const auto& info) { return info.param.name; });

// Two connections of one user share one budget for their unfinished lines.
TEST(IPCLineFramerBudgetTest, PendingLinesOfAllHoldersStayWithinTheBudget) {
  // Budget of 10 bytes shared by every framer created with it, while each line may reach 100.
  const auto budget = std::make_shared<ByteBudget>(10);
  IPCLineFramer first(100, budget);
  IPCLineFramer second(100, budget);

  EXPECT_EQ(feed(first, {"12345678"}), std::vector<std::string>{});
  // The first framer holds 8 bytes, so the second framer's "abc" would bring the total to 11 of
  // 10. That line is dropped to its newline, and "ok" is still delivered.
  EXPECT_EQ(feed(second, {"abc", "def\nok\n"}), (std::vector<std::string>{"<over budget>", "ok"}));
  // 8 bytes are in use: only the first framer's pending bytes.
  EXPECT_EQ(budget->used(), 8U);

  EXPECT_EQ(feed(first, {"\n"}), std::vector<std::string>{"12345678"});
  EXPECT_EQ(budget->used(), 0U) << "a finished line gives its bytes back";
  EXPECT_EQ(feed(second, {"abcdefgh"}), std::vector<std::string>{});
  {
    IPCLineFramer gone(100, budget);
    EXPECT_EQ(feed(gone, {"xy"}), std::vector<std::string>{});
    // The second framer's 8 pending bytes plus "xy" is 10, exactly the budget, so both are kept.
    EXPECT_EQ(budget->used(), 10U);
  }
  EXPECT_EQ(budget->used(), 8U) << "a closed connection gives its bytes back";
}

} // namespace
} // namespace lmr
