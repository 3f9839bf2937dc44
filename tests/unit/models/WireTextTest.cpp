#include "models/WireValue.h"

#include "platform/URL.h"
#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace lmr {
namespace {

// Paths go on the wire as valid UTF-8 and come back to the very bytes they were: a path that is
// not UTF-8 goes as its file URL string, read back by URL::fromString, and a plain path,
// whatever '%' it holds, stays plain (no plain path starts with "file:").
TEST(WireText, PathsAreValidUTF8AndComeBackToTheirOwnBytes) {
  const struct {
    const char* name;
    std::string path;
    std::string onTheWire;
  } cases[] = {
      {"Plain", "/Users/alice/report.txt", "/Users/alice/report.txt"},
      {"Accented", "/Users/alice/caf\xc3\xa9.txt", "/Users/alice/caf\xc3\xa9.txt"},
      {"LiteralPercent", "/Users/alice/b%FF.txt", "/Users/alice/b%FF.txt"},
      {"InvalidByte", "/Users/alice/b\xff.txt", "file:///Users/alice/b%FF.txt"},
      {"InvalidByteAndPercent", "/Users/alice/100%\xff caf\xc3\xa9",
       "file:///Users/alice/100%25%FF%20caf%C3%A9"},
      {"CutSequence", "/Users/alice/\xc3", "file:///Users/alice/%C3"},
  };
  for (const auto& test : cases) {
    const std::string text = wire::pathText(test.path);
    EXPECT_EQ(text, test.onTheWire) << test.name;
    EXPECT_TRUE(unicode::isValidUTF8(text)) << test.name;
    const std::optional<URL> url = URL::fromString(text);
    EXPECT_EQ(url ? url->path() : text, test.path) << test.name;
  }
}

// A name that is UTF-8 goes as itself; one that is not goes with its '%' and its bad bytes
// encoded, so no two names that are not UTF-8 meet on the wire. One of them can meet a UTF-8
// name spelled with the escapes ("b%FF.txt"), and a purge naming it then takes both, as it takes
// names that are canonically equal: names are matched against what a scan found, never turned
// back into a file.
TEST(WireText, NamesAreValidUTF8) {
  const struct {
    const char* name;
    std::string text;
    std::string onTheWire;
  } cases[] = {
      {"Plain", "report.txt", "report.txt"},
      {"LiteralPercent", "b%FF.txt", "b%FF.txt"},
      {"InvalidByte", "b\xff.txt", "b%FF.txt"},
      {"InvalidByteAndPercent", "b%FF\xff", "b%25FF%FF"},
      {"InvalidByteBesideAnAccent", "caf\xc3\xa9\xff", "caf\xc3\xa9%FF"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(wire::nameText(test.text), test.onTheWire) << test.name;
  }
}

} // namespace
} // namespace lmr
