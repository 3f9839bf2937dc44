#include "foundation/JsonStreamSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lmr {
namespace {

using Values = std::vector<std::string>;

TEST(JsonStreamSplitterTest, SplitsValuesWrittenBackToBack) {
  JsonStreamSplitter splitter;

  EXPECT_EQ(splitter.append(R"({"method":"a"}{"method":"b","parameters":{"x":[1,{"y":2}]}})"),
            (Values{R"({"method":"a"})", R"({"method":"b","parameters":{"x":[1,{"y":2}]}})"}));
  EXPECT_EQ(splitter.pendingSize(), 0U);
  EXPECT_FALSE(splitter.sawStrayBytes());
}

// A brace or a quote inside a string is text, not structure.
TEST(JsonStreamSplitterTest, BracesAndEscapedQuotesInsideStringsDoNotEndAnObject) {
  JsonStreamSplitter splitter;
  const std::string tricky = R"({"name":"a } \" { b","path":"C:\\"})";

  EXPECT_EQ(splitter.append(tricky + "{}"), (Values{tricky, "{}"}));
}

TEST(JsonStreamSplitterTest, AnObjectSplitAcrossReadsComesOutOnceWhole) {
  JsonStreamSplitter splitter;
  const std::string message = R"({"method":"preferences","parameters":{"s":"}\"{"}})";

  for (std::size_t cut = 1; cut < message.size(); ++cut) {
    Values values = splitter.append(message.substr(0, cut));
    EXPECT_TRUE(values.empty()) << cut;
    EXPECT_EQ(splitter.pendingSize(), cut);
    values = splitter.append(message.substr(cut));
    EXPECT_EQ(values, Values{message}) << cut;
  }
}

TEST(JsonStreamSplitterTest, WhiteSpaceBetweenValuesIsSkippedAndAnythingElseIsNoticed) {
  JsonStreamSplitter splitter;

  EXPECT_EQ(splitter.append(" \n{}\t{}\r\n"), (Values{"{}", "{}"}));
  EXPECT_FALSE(splitter.sawStrayBytes());
  EXPECT_EQ(splitter.append("garbage{}"), Values{"{}"});
  EXPECT_TRUE(splitter.sawStrayBytes());
}

// An array is a value of its own: the reader decides what to make of it.
TEST(JsonStreamSplitterTest, ArraysAreValuesToo) {
  JsonStreamSplitter splitter;

  EXPECT_EQ(splitter.append(R"([1,{"a":"]"}]{"b":[]})"),
            (Values{R"([1,{"a":"]"}])", R"({"b":[]})"}));
}

// One value that never ends must not grow without bound: past the cap it is dropped, the
// splitter says so and takes nothing more.
TEST(JsonStreamSplitterTest, AnUnfinishedValuePastTheCapIsDroppedAndReported) {
  JsonStreamSplitter splitter;
  const std::string chunk(1024 * 1024, 'x');

  EXPECT_TRUE(splitter.append("{\"s\":\"").empty());
  for (std::size_t megabyte = 0; megabyte < 16; ++megabyte) {
    EXPECT_TRUE(splitter.append(chunk).empty());
  }
  EXPECT_TRUE(splitter.overflowed());
  EXPECT_EQ(splitter.pendingSize(), 0U);
  EXPECT_TRUE(splitter.append("\"}{}").empty());
}

} // namespace
} // namespace lmr
