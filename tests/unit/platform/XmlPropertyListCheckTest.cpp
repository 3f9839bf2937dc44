#include "platform/linux/XmlPropertyListCheck.h"

#include "platform/linux/BinaryPropertyListCheck.h"
#include "platform/linux/LinuxPropertyList.h"

#include "support/LibplistTreeDepth.h"

#include <gtest/gtest.h>

#include <string>

namespace lmr::platform {
namespace {

using namespace std::string_literals;

constexpr int kLimit = kMaximumPropertyListDepth;

// `depth` arrays each holding the next, the innermost holding `true`; `open` starts each array
// and `inside` follows it.
std::string nestedArrays(int depth, const std::string& open = "<array>",
                         const std::string& inside = "") {
  std::string bytes = "<plist version=\"1.0\">";
  for (int level = 0; level < depth; ++level) {
    bytes += open + inside;
  }
  bytes += "<true/>";
  for (int level = 0; level < depth; ++level) {
    bytes += "</array>";
  }
  return bytes + "</plist>";
}

// Ways to hide end tags from a reader that only counts tags, each of which libplist reads past.
struct Disguise {
  const char* name;
  std::string open;
  std::string inside;
};

const Disguise kDisguises[] = {
    {"Plain", "<array>", ""},
    {"CommentBetweenValues", "<array>", "<!--</array>-->"},
    {"QuotedInAnInstruction", "<array>", "<?pi \"?></array>\"?>"},
    {"QuotedInADocumentType", "<array>", "<!DOCTYPE plist [\"]></array>\"]>"},
    {"QuotedInAnAttribute", "<array a=\"></array>\">", ""},
    {"CommentInAString", "<array>", "<string>a<!--</string></array>-->b</string>"},
    {"CdataInAString", "<array>", "<key><![CDATA[</key></array>]]></key>"},
};

// However the end tags are hidden, the check sees the nesting as libplist builds it: the deepest
// allowed list passes and one level more is refused.
TEST(XmlPropertyListCheck, BoundsTheDepthLibplistWouldBuild) {
  const LinuxPropertyList plists;
  for (const Disguise& disguise : kDisguises) {
    const std::string deepest = nestedArrays(kLimit, disguise.open, disguise.inside);
    EXPECT_EQ(test::depthBuiltByLibplist(deepest), kLimit) << disguise.name;
    EXPECT_EQ(xmlPropertyListFault(deepest), nullptr) << disguise.name;
    EXPECT_TRUE(plists.parse(deepest)) << disguise.name;

    const std::string tooDeep = nestedArrays(kLimit + 1, disguise.open, disguise.inside);
    EXPECT_EQ(test::depthBuiltByLibplist(tooDeep), kLimit + 1) << disguise.name;
    EXPECT_STREQ(xmlPropertyListFault(tooDeep), "nested too deeply") << disguise.name;
    const auto parsed = plists.parse(tooDeep);
    ASSERT_FALSE(parsed) << disguise.name;
    EXPECT_EQ(parsed.error(), PropertyListError::malformed) << disguise.name;
  }
}

TEST(XmlPropertyListCheck, RefusesEachMalformedListForItsReason) {
  // libplist hangs what follows an empty top array below it, one level deeper than it looks.
  const std::string belowAnEmptyTop = "<plist><array/>" + nestedArrays(kLimit).substr(21);
  const struct {
    const char* name;
    std::string bytes;
    const char* fault;
  } cases[] = {
      {"BelowAnEmptyTopArray", belowAnEmptyTop, "nested too deeply"},
      {"NulByte", "<plist><string>a\0b</string></plist>"s, "a NUL byte"},
      {"TextOutsideAnElement", "<plist>text</plist>", "text outside an element"},
      {"UnknownElement", "<plist><set/></plist>", "an unknown element"},
      {"ElementInsideAValue", "<plist><string><true/></string></plist>",
       "an element inside a value"},
      {"ValueWithoutItsEnd", "<plist><string>abc</plist>", "a value without its end tag"},
      {"UnendedComment", "<plist><!-- <array>", "a comment without its end"},
      {"UnendedInstruction", "<plist><? \"?>\" <array>",
       "a processing instruction without its end"},
      {"UnendedCdata", "<plist><string><![CDATA[ </string>", "a CDATA section without its end"},
      {"TagWithoutItsEnd", "<plist><array a=\">\"", "a tag without its '>'"},
      {"EndTagFirst", "</array><array>", "an end tag without its start tag"},
  };
  const LinuxPropertyList plists;
  for (const auto& test : cases) {
    EXPECT_STREQ(xmlPropertyListFault(test.bytes), test.fault) << test.name;
    EXPECT_FALSE(plists.parse(test.bytes)) << test.name;
  }
  EXPECT_EQ(test::depthBuiltByLibplist(belowAnEmptyTop), kLimit + 1);
}

// The reader stops with its top value, and so does the check: what follows is not looked at.
TEST(XmlPropertyListCheck, StopsWhereTheReaderStops) {
  const LinuxPropertyList plists;
  const std::string lists[] = {
      "<plist><string>top</string></plist>" + std::string(1000, '<'),
      "<plist><dict><key>k</key><integer>1</integer></dict></plist>\n<!-- trailing",
  };
  for (const std::string& bytes : lists) {
    EXPECT_EQ(xmlPropertyListFault(bytes), nullptr) << bytes;
    EXPECT_TRUE(plists.parse(bytes)) << bytes;
  }
}

} // namespace
} // namespace lmr::platform
