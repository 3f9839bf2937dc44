/*
 * Checks that addEvent stores one row per call with its date and four text fields, the value being
 * optional. Any field over 1024 bytes is cut to at most 1024 bytes without splitting a UTF-8
 * character, and one log line names the cut field with its lengths before and after.
 */
#include "StoreTestFixture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace lmr {
namespace {

using test::MemoryStoreTest;
using test::rowsOf;
using test::StoreFileTest;

TEST_F(MemoryStoreTest, EventIsStoredAsReported) {
  store_->addEvent(Date{1'700'000'000}, "click", "menu", "Scan", "42");
  // Called without a value, the event stores an empty value.
  store_->addEvent(Date{1'700'000'001}, "", "", "");

  const auto events = rowsOf<MOReportedEvents>(store_->read(LMRData::entityNames.reportedEvents));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].created, Date{1'700'000'000});
  EXPECT_EQ(events[0].action, "click");
  EXPECT_EQ(events[0].category, "menu");
  EXPECT_EQ(events[0].name, "Scan");
  EXPECT_EQ(events[0].value, "42");
  EXPECT_EQ(events[1].action, "");
  EXPECT_EQ(events[1].value, "");
}

struct LongField {
  const char* name;
  std::string text;
  std::size_t keptBytes;
};

// Prints only the case name, so a failing case is labelled without printing its whole long text.
void PrintTo(const LongField& field, std::ostream* stream) {
  *stream << field.name;
}

class LongFieldTest : public MemoryStoreTest, public testing::WithParamInterface<LongField> {};

TEST_P(LongFieldTest, IsCutTo4KiBOnACharacterBoundary) {
  const std::string& text = GetParam().text;
  store_->addEvent(Date{1}, text, text, text, text);

  const auto event =
      rowsOf<MOReportedEvents>(store_->read(LMRData::entityNames.reportedEvents)).at(0);
  // The expected field is the first keptBytes bytes of the text.
  const std::string kept = text.substr(0, GetParam().keptBytes);
  EXPECT_EQ(event.action, kept);
  EXPECT_EQ(event.category, kept);
  EXPECT_EQ(event.name, kept);
  EXPECT_EQ(event.value, kept);
}

std::string repeated(std::string_view piece, std::size_t times, std::string_view prefix = "") {
  std::string text(prefix);
  for (std::size_t i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

// Three-byte "€" characters fit 341 to 1023 bytes, and one more would reach 1026. "ab" plus 255
// four-byte characters makes 1022, and one more would reach 1026. "x" plus 511 "é" makes 1023.
INSTANTIATE_TEST_SUITE_P(
    Fields, LongFieldTest,
    testing::Values(LongField{"exactly1KiB", std::string(1024, 'a'), 1024},
                    LongField{"ascii", std::string(100'000, 'a'), 1024},
                    // "é" is two bytes: 512 of them fill 1024 bytes, one byte more splits one.
                    LongField{"twoByteAtTheBoundary", repeated("é", 3000, "x"), 1023},
                    LongField{"threeByte", repeated("€", 2000), 1023},
                    LongField{"fourByte", repeated("😀", 2000, "ab"), 1022}));

TEST_F(StoreFileTest, CutFieldIsLogged) {
  const auto log = captureLog();
  LMRData store;

  // Only the name is over the limit, so exactly one cut line is logged.
  store.addEvent(Date{1}, "a", "c", std::string(5000, 'n'));

  EXPECT_TRUE(log->contains("Reported event name of 5000 bytes cut to 1024 bytes"));
  EXPECT_EQ(log->count("Reported event"), 1u);
}

} // namespace
} // namespace lmr
