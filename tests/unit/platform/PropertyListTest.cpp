/*
 * Checks LinuxPropertyList, which turns a property list, given as a file URL or as bytes in
 * memory, into a JSON value, and the errors it gives when it cannot. XML and binary lists are read
 * into the same shape: dictionaries become objects, integers stay integers, dates become doubles
 * and data becomes JSON binary. Each test writes its files into a fresh temporary folder through
 * the fixture, so reads see exactly what the test made.
 */
#include "platform/linux/LinuxPropertyList.h"

#include "support/NestedXmlList.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lmr::platform {
namespace {

using test::nestedXmlList;
using test::TempDir;

// Holds one value of each kind a list can carry, plus an array mixing a string, an integer and an
// empty dictionary, so one read covers every conversion.
constexpr char kXmlPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.Tool</string>
  <key>count</key><integer>42</integer>
  <key>negative</key><integer>-7</integer>
  <key>ratio</key><real>0.5</real>
  <key>yes</key><true/>
  <key>no</key><false/>
  <key>when</key><date>2020-01-01T00:00:00Z</date>
  <key>blob</key><data>AAE=</data>
  <key>list</key><array><string>a</string><integer>1</integer><dict/></array>
</dict>
</plist>
)";

// Written by another producer (Python's plistlib) so the binary reader is not checked against
// itself: {blob: <00 01>, CFBundleShortVersionString: "1.2", count: 42, flag: true,
// list: ["a", 1], negative: -7, ratio: 0.5, when: 2020-01-01T00:00:00Z}.
const std::vector<std::uint8_t> kBinaryPlist{
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd8, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x10, 0x11, 0x12, 0x5f, 0x10, 0x1a, 0x43, 0x46, 0x42, 0x75,
    0x6e, 0x64, 0x6c, 0x65, 0x53, 0x68, 0x6f, 0x72, 0x74, 0x56, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e,
    0x53, 0x74, 0x72, 0x69, 0x6e, 0x67, 0x54, 0x62, 0x6c, 0x6f, 0x62, 0x55, 0x63, 0x6f, 0x75, 0x6e,
    0x74, 0x54, 0x66, 0x6c, 0x61, 0x67, 0x54, 0x6c, 0x69, 0x73, 0x74, 0x58, 0x6e, 0x65, 0x67, 0x61,
    0x74, 0x69, 0x76, 0x65, 0x55, 0x72, 0x61, 0x74, 0x69, 0x6f, 0x54, 0x77, 0x68, 0x65, 0x6e, 0x53,
    0x31, 0x2e, 0x32, 0x42, 0x00, 0x01, 0x10, 0x2a, 0x09, 0xa2, 0x0e, 0x0f, 0x51, 0x61, 0x10, 0x01,
    0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf9, 0x23, 0x3f, 0xe0, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x33, 0x41, 0xc1, 0xde, 0x0c, 0x40, 0x00, 0x00, 0x00, 0x08, 0x19, 0x36, 0x3b, 0x41,
    0x46, 0x4b, 0x54, 0x5a, 0x5f, 0x63, 0x66, 0x68, 0x69, 0x6c, 0x6e, 0x70, 0x79, 0x82, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8b};

// Both lists carry the same date, and both tests expect it back as this double.
constexpr double kStartOf2020 = 1577836800.0;

class PropertyListTest : public ::testing::Test {
protected:
  // Tests pass names inside the fixture's folder, and read takes a file URL, not a path.
  URL file(const std::string& name) const { return URL::fileURL(dir.path(name)); }

  TempDir dir;
  LinuxPropertyList plists;
};

TEST_F(PropertyListTest, ReadsEveryValueKindOfAnXmlList) {
  dir.writeFile("Info.plist", kXmlPlist);
  const auto result = plists.read(file("Info.plist"));
  ASSERT_TRUE(result) << describe(result.error());
  const nlohmann::json& root = *result;
  ASSERT_TRUE(root.is_object());
  EXPECT_EQ(root["CFBundleIdentifier"], "com.example.Tool");
  EXPECT_EQ(root["count"], 42);
  EXPECT_EQ(root["negative"], -7);
  // Checked apart from the value: a negative integer must not come back as a floating number.
  EXPECT_TRUE(root["negative"].is_number_integer());
  EXPECT_DOUBLE_EQ(root["ratio"].get<double>(), 0.5);
  EXPECT_EQ(root["yes"], true);
  EXPECT_EQ(root["no"], false);
  EXPECT_DOUBLE_EQ(root["when"].get<double>(), kStartOf2020);
  ASSERT_TRUE(root["blob"].is_binary());
  const std::vector<std::uint8_t>& blob = root["blob"].get_binary();
  EXPECT_EQ(blob, (std::vector<std::uint8_t>{0x00, 0x01}));
  EXPECT_EQ(root["list"], nlohmann::json::parse(R"(["a", 1, {}])"));
}

TEST_F(PropertyListTest, ReadsABinaryList) {
  // The bytes are written unchanged, zeros included, through a string of the table's exact size.
  dir.writeFile("Info.plist", std::string(reinterpret_cast<const char*>(kBinaryPlist.data()),
                                          kBinaryPlist.size()));
  const auto result = plists.read(file("Info.plist"));
  ASSERT_TRUE(result) << describe(result.error());
  const nlohmann::json& root = *result;
  EXPECT_EQ(root["CFBundleShortVersionString"], "1.2");
  EXPECT_EQ(root["count"], 42);
  EXPECT_EQ(root["negative"], -7);
  EXPECT_EQ(root["flag"], true);
  EXPECT_DOUBLE_EQ(root["ratio"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(root["when"].get<double>(), kStartOf2020);
  EXPECT_EQ(root["list"], nlohmann::json::parse(R"(["a", 1])"));
  ASSERT_TRUE(root["blob"].is_binary());
  EXPECT_EQ(root["blob"].get_binary().size(), 2u);
}

TEST_F(PropertyListTest, ParsesBytesInMemory) {
  // parse takes the text directly, the same content read gets from a file.
  const auto result = plists.parse(kXmlPlist);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["count"], 42);
}

TEST_F(PropertyListTest, RefusesFilesOverTheLimitWithoutReadingThem) {
  const std::string path = dir.path("huge.plist");
  dir.writeFile("huge.plist");
  // truncate makes a file one byte over the limit without writing its content, so only its size
  // can refuse it.
  ASSERT_EQ(truncate(path.c_str(), PropertyList::maximumFileSize + 1), 0);
  const auto result = plists.read(file("huge.plist"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), PropertyListError::tooLarge);

  // The same limit holds for bytes given to parse.
  const std::string bytes(PropertyList::maximumFileSize + 1, ' ');
  const auto parsed = plists.parse(bytes);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), PropertyListError::tooLarge);
}

TEST_F(PropertyListTest, AFileAtTheLimitIsStillRead) {
  std::string content(kXmlPlist);
  // Padded with trailing spaces to exactly maximumFileSize: the limit is inclusive, and whitespace
  // after the closing tag does not spoil the list.
  content.resize(PropertyList::maximumFileSize, ' ');
  dir.writeFile("big.plist", content);
  const auto result = plists.read(file("big.plist"));
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_EQ((*result)["count"], 42);
}

// 300,000 nested arrays (4.5 MB) in a user's Info.plist once ended the daemon at each start,
// when the library freed what it had read: the list is refused before the library sees it.
TEST_F(PropertyListTest, RefusesAnXmlListNestedFarTooDeep) {
  // The result is malformed, the same error as text that is no list at all.
  dir.writeFile("Info.plist", nestedXmlList(300'000));
  const auto result = plists.read(file("Info.plist"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), PropertyListError::malformed);
}

TEST_F(PropertyListTest, ReportsWhyAFileGivesNoList) {
  dir.writeFile("text.plist", "just some words, no property list");
  dir.writeFile("empty.plist");
  dir.writeFile("truncated.plist",
                std::string(reinterpret_cast<const char*>(kBinaryPlist.data()), 40));
  dir.writeFile("real.plist", kXmlPlist);
  // A symbolic link to a valid list; it is expected to fail to open, so read does not follow
  // links.
  dir.makeSymlink(dir.path("real.plist"), "link.plist");
  dir.makeDirectories("folder.plist");
  // A named pipe, which like the folder is refused as not a regular file.
  ASSERT_EQ(mkfifo(dir.path("fifo.plist").c_str(), 0600), 0);

  // An empty file counts as malformed, not as missing, and each case is checked with its name so a
  // failure shows which file it was.
  const std::pair<const char*, PropertyListError> cases[] = {
      {"text.plist", PropertyListError::malformed},
      {"empty.plist", PropertyListError::malformed},
      {"truncated.plist", PropertyListError::malformed},
      {"missing.plist", PropertyListError::cannotOpen},
      {"link.plist", PropertyListError::cannotOpen},
      {"folder.plist", PropertyListError::notARegularFile},
      {"fifo.plist", PropertyListError::notARegularFile},
  };
  for (const auto& [name, error] : cases) {
    const auto result = plists.read(file(name));
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), error) << name << ": " << describe(result.error());
  }
}

} // namespace
} // namespace lmr::platform
