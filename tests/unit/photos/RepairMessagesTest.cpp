/*
 * Checks that repair requests, answers and removed-master lists come back unchanged through their
 * encoders and decoders, that MessageEnd detects a complete message however its bytes are split,
 * and that the answer decoder refuses a list of malformed texts. As the texts here show, a message
 * is a run of records, each a letter, a decimal byte length, a colon, that many bytes and a
 * newline, ending with "Z0:\n".
 */
#include "photos/RepairMessages.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lmr::photos {
namespace {

using namespace std::chrono_literals;

TEST(RepairMessages, ARequestGoesWholeWhateverItsPathsHold) {
  // The library path holds newlines and text shaped like a record header, and one removed path
  // holds a byte that is not valid UTF-8 while another is empty; all must come back byte for byte.
  RepairRequest request{"/Users/a/Pic\ntures:9\n/L.photoslibrary",
                        {77, 4242},
                        5601,
                        LibraryLayout::legacy,
                        {"/Users/a/L.photoslibrary/Masters/\xff\x01.jpg", ""},
                        RepairLimits{1234ms, 99}};
  const auto decoded = decodeRequest(encodeRequest(request));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->library, request.library);
  EXPECT_EQ(decoded->identity, request.identity);
  EXPECT_EQ(decoded->owner, 5601u);
  EXPECT_EQ(decoded->layout, LibraryLayout::legacy);
  EXPECT_EQ(decoded->removed, request.removed);
  EXPECT_EQ(decoded->limits.time, 1234ms);
  EXPECT_EQ(decoded->limits.memoryBytes, 99u);
}

TEST(RepairMessages, AnAnswerGoesWhole) {
  RepairAnswer answer;
  answer.files = {"/resources/a\nb", "/Thumbnails/x"};
  answer.notes = {"one line", "another"};
  // A negative extended code must survive, so the number is carried with its sign.
  answer.error = PhotosDBError{14, -1, "refused"};
  // Stopped is set together with an error because the stoppedWithoutAnError case shows that a stop
  // alone is refused.
  answer.stopped = "RKMaster is a view, not a table";
  const auto decoded = decodeAnswer(encodeAnswer(answer));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->files, answer.files);
  EXPECT_EQ(decoded->notes, answer.notes);
  ASSERT_TRUE(decoded->error.has_value());
  EXPECT_EQ(decoded->error->code, 14);
  EXPECT_EQ(decoded->error->extendedCode, -1);
  EXPECT_EQ(decoded->error->message, "refused");
  EXPECT_EQ(decoded->stopped, answer.stopped);
}

// The program says it is ready before the masters go; the daemon then tells it which went.
TEST(RepairMessages, ReadinessAndTheRemovedMastersGoWhole) {
  RepairAnswer ready;
  ready.ready = true;
  ready.notes = {"checked"};
  const auto decoded = decodeAnswer(encodeAnswer(ready));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(decoded->ready);
  EXPECT_EQ(decoded->notes, ready.notes);
  // A ready answer carries no error; readyWithAnError below shows the two together are refused.
  EXPECT_FALSE(decoded->error.has_value());

  // A path holding an end record inside it, and an empty path, must not cut the list short.
  const std::vector<std::string> removed{"/L.photoslibrary/Masters/a\nZ0:\n.jpg", ""};
  const auto paths = decodeRemoved(encodeRemoved(removed));
  ASSERT_TRUE(paths.has_value()) << paths.error();
  EXPECT_EQ(*paths, removed);
  EXPECT_TRUE(decodeRemoved(encodeRemoved({})).has_value());
  // Refused in turn: no text at all, no end record, a record after the end, and an F record, which
  // answers use for files, in place of a removed path.
  for (const std::string_view refused : {"", "R2:/a\n", "R2:/a\nZ0:\nR2:/b\n", "F2:/a\nZ0:\n"}) {
    EXPECT_FALSE(decodeRemoved(refused).has_value()) << refused;
  }
}

// A reader that may not wait for the writer to close knows when a message is whole, however its
// bytes arrive; what is malformed counts as whole, for the decoder to refuse.
TEST(RepairMessages, AMessageIsWholeAtItsEndRecordHoweverItArrives) {
  RepairAnswer answer;
  answer.ready = true;
  answer.notes = {"a note that holds Z0:\n within it"};
  const std::string whole = encodeAnswer(answer);
  // Chunks of 1 and 3 bytes and the whole text at once; each size gets a fresh MessageEnd, since
  // its state belongs to one stream.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, whole.size()}) {
    MessageEnd end;
    std::string arrived;
    for (std::size_t at = 0; at < whole.size(); at += chunk) {
      // No prefix may count as whole, not even one that stops just after the "Z0:\n" held inside
      // the note.
      EXPECT_FALSE(end.reached(arrived)) << chunk << " " << arrived;
      arrived += whole.substr(at, chunk);
    }
    EXPECT_TRUE(end.reached(arrived)) << chunk;
  }
  // Malformed input reports whole so the reader stops waiting and hands the text to the decoder,
  // which refuses it.
  for (const std::string_view malformed : {"F02x:/a\n", "nonsense that goes on", "F:\n"}) {
    MessageEnd end;
    EXPECT_TRUE(end.reached(malformed)) << malformed;
  }
  MessageEnd half;
  // The record promises five bytes and only three have arrived, so more must be read.
  EXPECT_FALSE(half.reached("N5:abc"));
}

struct RefusedAnswer {
  const char* name;
  std::string text;
};

// Only the name is printed, so failure output never shows the raw bytes, which may hold a NUL.
void PrintTo(const RefusedAnswer& value, std::ostream* out) {
  *out << value.name;
}

// Each note is one byte long, so only the number of notes can be over its limit.
std::string manyNotes(std::size_t count) {
  std::string text;
  for (std::size_t index = 0; index < count; ++index) {
    text += "N1:x\n";
  }
  return text + "Z0:\n";
}

class RefusedAnswers : public testing::TestWithParam<RefusedAnswer> {};

TEST_P(RefusedAnswers, AreRefused) {
  EXPECT_FALSE(decodeAnswer(GetParam().text).has_value());
}

// Each case is named by its name field, so those names must be unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(
    RepairMessages, RefusedAnswers,
    testing::Values(RefusedAnswer{"empty", ""}, RefusedAnswer{"withoutItsEnd", "F2:/a\n"},
                    RefusedAnswer{"pastItsEnd", "Z0:\nF2:/a\n"},
                    RefusedAnswer{"aShortRecord", "F9:/a\nZ0:\n"},
                    RefusedAnswer{"aLengthPastTheEnd", "F99999999999:/a\nZ0:\n"},
                    RefusedAnswer{"aLeadingZero", "F02:/a\nZ0:\n"},
                    RefusedAnswer{"anUnknownRecord", "Q1:x\nZ0:\n"},
                    RefusedAnswer{"aRelativeFile", "F1:a\nZ0:\n"},
                    RefusedAnswer{"aFileWithANul", std::string("F3:/a\0\nZ0:\n", 10)},
                    RefusedAnswer{"tooManyNotes", manyNotes(kMostRepairNotes + 1)},
                    RefusedAnswer{"aTooLongNote",
                                  "N" + std::to_string(kLongestRepairNote + 1) + ":" +
                                      std::string(kLongestRepairNote + 1, 'x') + "\nZ0:\n"},
                    RefusedAnswer{"aCodeWithoutMessage", "C2:14\nX2:14\nZ0:\n"},
                    RefusedAnswer{"aCodeGivenTwice", "C2:14\nC2:14\nX1:1\nE1:e\nZ0:\n"},
                    RefusedAnswer{"aZeroCode", "C1:0\nX1:0\nE1:e\nZ0:\n"},
                    RefusedAnswer{"aCodeThatIsNoNumber", "C2:1x\nX1:1\nE1:e\nZ0:\n"},
                    RefusedAnswer{"stoppedWithoutAnError", "S4:view\nZ0:\n"},
                    RefusedAnswer{"readyWithAnError", "K0:\nC2:14\nX2:14\nE1:e\nZ0:\n"},
                    RefusedAnswer{"readyTwice", "K0:\nK0:\nZ0:\n"},
                    RefusedAnswer{"readyWithBytes", "K1:y\nZ0:\n"}),
    [](const testing::TestParamInfo<RefusedAnswer>& info) { return std::string(info.param.name); });

} // namespace
} // namespace lmr::photos
