/*
 * Checks JsonObjectSplitter. append takes raw bytes and returns each complete top-level object as
 * text. It keeps an unfinished tail, whose size pendingSize reports. White space between objects
 * is skipped, and any other stray byte is noted in sawStrayBytes.
 */
#include "support/JsonObjectSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lmr::test {
namespace {

using Objects = std::vector<std::string>;

TEST(JsonObjectSplitterTest, SplitsObjectsWrittenBackToBack) {
  JsonObjectSplitter splitter;

  EXPECT_EQ(splitter.append(R"({"method":"a"}{"method":"b","parameters":{"x":[1,{"y":2}]}})"),
            (Objects{R"({"method":"a"})", R"({"method":"b","parameters":{"x":[1,{"y":2}]}})"}));
  EXPECT_EQ(splitter.pendingSize(), 0U);
  EXPECT_FALSE(splitter.sawStrayBytes());
}

// A brace or a quote inside a string is text, not structure.
TEST(JsonObjectSplitterTest, BracesAndEscapedQuotesInsideStringsDoNotEndAnObject) {
  JsonObjectSplitter splitter;
  // The "C:\\" ends with an escaped backslash, so the quote after it does close the string; a
  // splitter that treated that quote as escaped would never end the object.
  const std::string tricky = R"({"name":"a } \" { b","path":"C:\\"})";

  EXPECT_EQ(splitter.append(tricky + "{}"), (Objects{tricky, "{}"}));
}

TEST(JsonObjectSplitterTest, AnObjectSplitAcrossReadsComesOutOnceWhole) {
  JsonObjectSplitter splitter;
  const std::string message = R"({"method":"preferences","parameters":{"s":"}\"{"}})";

  // Every cut point is tried. Each round consumes the whole message, so the splitter starts empty
  // the next time, and pendingSize equals exactly the bytes held back.
  for (std::size_t cut = 1; cut < message.size(); ++cut) {
    Objects objects = splitter.append(message.substr(0, cut));
    EXPECT_TRUE(objects.empty()) << cut;
    EXPECT_EQ(splitter.pendingSize(), cut);
    objects = splitter.append(message.substr(cut));
    EXPECT_EQ(objects, Objects{message}) << cut;
  }
}

TEST(JsonObjectSplitterTest, WhiteSpaceBetweenObjectsIsSkippedAndAnythingElseIsNoticed) {
  JsonObjectSplitter splitter;

  EXPECT_EQ(splitter.append(" \n{}\t{}\r\n"), (Objects{"{}", "{}"}));
  EXPECT_FALSE(splitter.sawStrayBytes());
  // The stray bytes are dropped, and the object after them still comes out whole.
  EXPECT_EQ(splitter.append("garbage{}"), Objects{"{}"});
  EXPECT_TRUE(splitter.sawStrayBytes());
}

} // namespace
} // namespace lmr::test
