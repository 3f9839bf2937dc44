/*
 * Checks how files are sorted into kinds and size brackets, and how the extension table behind
 * that sorting is loaded. The free tests pin the exact raw spellings and numeric boundaries of the
 * enums. The fixture writes a property list into a fake application bundle and calls fileTypeFor
 * with its own FilesExtensions cache and the fixture's type registry. The parameterised cases then
 * trace which step of the classification decides a result. The last tests cover the cache: it
 * retries while the resource is missing or malformed, keeps the first table it loads, and gives
 * one shared table to concurrent first readers.
 */
#include "models/FileClassification.h"

#include "ModelsTestFixture.h"
#include "models/FileLastOpenInterval.h"
#include "models/FileSizeCategory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

namespace lmr {
namespace {

namespace uti = platform::uti;

// Raw values match byte for byte: a change in case or a trailing space gives no value instead of a
// near match.
TEST(FileType, RawValuesMatchExactly) {
  EXPECT_EQ(rawValue(FileType::all), "All files");
  EXPECT_EQ(fromRawValue<FileType>("All files"), FileType::all);
  EXPECT_EQ(fromRawValue<FileType>("all files"), std::nullopt);
  EXPECT_EQ(fromRawValue<FileType>("Tracks"), FileType::tracks);
  EXPECT_EQ(fromRawValue<FileType>("Archives "), std::nullopt);
  EXPECT_EQ(fromRawValue<FileSizeCategory>("from500MBTo1GB"), FileSizeCategory::from500MBTo1GB);
  EXPECT_EQ(rawValue(FileSizeCategory::less50MB), "less50MB");
}

// An interval exists only for exactly -2592000, -5184000 or -7776000 seconds. A fractional value
// or a positive value of the same size has no interval, and rawValue gives the seconds back as a
// double.
TEST(FileLastOpenInterval, OnlyExactSecondsNameAnInterval) {
  EXPECT_EQ(fileLastOpenIntervalFromRawValue(-2592000), FileLastOpenInterval::daysAgo30);
  EXPECT_EQ(fileLastOpenIntervalFromRawValue(-5184000), FileLastOpenInterval::daysAgo60);
  EXPECT_EQ(fileLastOpenIntervalFromRawValue(-7776000), FileLastOpenInterval::daysAgo90);
  EXPECT_EQ(fileLastOpenIntervalFromRawValue(-2592000.5), std::nullopt);
  EXPECT_EQ(fileLastOpenIntervalFromRawValue(2592000), std::nullopt);
  EXPECT_EQ(rawValue(FileLastOpenInterval::daysAgo60), -5184000.0);
}

// Each bracket starts at exactly the value listed here, and one byte less still falls in the
// bracket below. The top bracket is open-ended, so it holds UINT64_MAX.
TEST(FileSizeCategory, BracketBoundaries) {
  const std::vector<std::pair<std::uint64_t, FileSizeCategory>> cases{
      {0, FileSizeCategory::less50MB},
      {52'422'799, FileSizeCategory::less50MB},
      {52'422'800, FileSizeCategory::from50MBTo500MB},
      {52'428'800, FileSizeCategory::from50MBTo500MB},
      {524'227'999, FileSizeCategory::from50MBTo500MB},
      {524'228'000, FileSizeCategory::from500MBTo1GB},
      {524'288'000, FileSizeCategory::from500MBTo1GB},
      {1'073'741'823, FileSizeCategory::from500MBTo1GB},
      {1'073'741'824, FileSizeCategory::bigger1GB},
      {UINT64_MAX, FileSizeCategory::bigger1GB},
  };
  for (const auto& [bytes, category] : cases) {
    // Streaming the byte count names the failing case when the loop reports a mismatch.
    EXPECT_EQ(fileSizeCategory(bytes), category) << bytes;
  }
}

// Each test gets its own FilesExtensions, so the table cache starts empty every time.
class FileClassificationTest : public test::ModelsTest {
protected:
  // The bundle is pointed at LMRd.app before any table is read, because writeTable puts the
  // resource inside that bundle. The made-up type conforms to both content and archive, so one
  // case can show which of the two checks runs first.
  FileClassificationTest() {
    bundle_->setBundleURL(fileURL("LMRd.app", true));
    types_->addConformance("com.test.content-archive", std::string(uti::content));
    types_->addConformance("com.test.content-archive", std::string(uti::archive));
  }

  // This is the one path the cache reads. Writing it again replaces the table only while nothing
  // has been loaded yet.
  void writeTable(const std::string& plist) const {
    root_.writeFile("LMRd.app/Contents/Resources/filesExtensions.plist", plist);
  }

  static std::string plistDictionary(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)" +
           body + "</dict></plist>";
  }

  // The table lists jpg and mp3 under Documents and txt under Archives, so the cases can show
  // whether a type check or the table wins. Misc is a key that names no FileType, and All files
  // lists "any". That gives four keys whose name is a kind.
  static std::string defaultTable() {
    return plistDictionary(
        "<key>Archives</key><array><string>zip</string><string>txt</string></array>"
        "<key>Documents</key><array><string>jpg</string>"
        "<string>mp3</string><string>pages</string></array>"
        "<key>All files</key><array><string>any</string></array>"
        "<key>Misc</key><array><string>misc</string></array>");
  }

  // A null type and an empty type are different inputs: only the null one stops classification at
  // once.
  std::optional<FileType> classify(std::optional<std::string_view> type,
                                   std::string_view extension) {
    return fileTypeFor(type, extension, extensions_, *types_);
  }

  FilesExtensions extensions_;
};

// One classification case: a label, the type identifier (which may be absent), the extension and
// the expected kind.
struct ClassificationCase {
  const char* what;
  std::optional<std::string_view> type;
  const char* extension;
  std::optional<FileType> expected;
};

// gtest prints the label instead of raw bytes when it names a failing case.
void PrintTo(const ClassificationCase& value, std::ostream* out) {
  *out << value.what;
}

class FileClassificationOrder : public FileClassificationTest,
                                public testing::WithParamInterface<ClassificationCase> {};

// Every case writes the same default table before classifying.
TEST_P(FileClassificationOrder, FirstMatchingStepDecides) {
  writeTable(defaultTable());
  EXPECT_EQ(classify(GetParam().type, GetParam().extension), GetParam().expected);
}

// The order the cases trace: an absent type gives no kind. Image, audio and movie types win over
// the table. Next the table is searched, case-sensitively, for the extension, even when the type
// is only generic or plain text, and a key that is no kind is skipped. After that, content
// conformance is tested before archive conformance, and anything left over is a document.
INSTANTIATE_TEST_SUITE_P(
    Table, FileClassificationOrder,
    testing::Values(
        ClassificationCase{"no type", std::nullopt, "zip", std::nullopt},
        ClassificationCase{"image beats the table", "public.jpeg", "jpg", FileType::photos},
        ClassificationCase{"audio beats the table", "public.mp3", "mp3", FileType::tracks},
        ClassificationCase{"movie", "com.apple.quicktime-movie", "mov", FileType::movies},
        ClassificationCase{"table for generic data", uti::data, "zip", FileType::archives},
        ClassificationCase{"table is case-sensitive", uti::data, "ZIP", FileType::documents},
        ClassificationCase{"table beats content", "public.plain-text", "txt", FileType::archives},
        ClassificationCase{"table lists all files", uti::data, "any", FileType::all},
        ClassificationCase{"key that is no kind never matches", uti::data, "misc",
                           FileType::documents},
        ClassificationCase{"composite content", uti::compositeContent, "", FileType::documents},
        ClassificationCase{"content before archive", "com.test.content-archive", "",
                           FileType::documents},
        ClassificationCase{"archive", "public.zip-archive", "", FileType::archives},
        ClassificationCase{"unknown type", "com.test.nothing", "", FileType::documents},
        ClassificationCase{"empty type", "", "", FileType::documents},
        ClassificationCase{"empty type still consults the table", "", "zip", FileType::archives}));

// With no resource in the bundle, the table is null and the generic-data case falls through to
// documents.
TEST_F(FileClassificationTest, WithoutTheResourceGenericDataIsADocument) {
  EXPECT_EQ(classify(uti::data, "zip"), FileType::documents);
  EXPECT_EQ(extensions_.table(), nullptr);
}

// A miss is not cached, so the read after writeTable loads the file. After that the same pointer
// is returned even when the file is gone, and classification still uses the kept table.
TEST_F(FileClassificationTest, TableIsRetriedUntilLoadedAndThenKept) {
  EXPECT_EQ(extensions_.table(), nullptr);
  writeTable(defaultTable());
  const auto loaded = extensions_.table();
  ASSERT_NE(loaded, nullptr);
  // Four keys are loaded, Misc among them: keys are kept even when they name no kind.
  EXPECT_EQ(loaded->size(), 4u);

  std::filesystem::remove(root_.path("LMRd.app/Contents/Resources/filesExtensions.plist"));
  EXPECT_EQ(extensions_.table(), loaded);
  EXPECT_EQ(classify(uti::data, "zip"), FileType::archives);
}

// The shipped resource directory stands in as the bundle. Every key in it must be a valid FileType
// raw value with at least one extension.
TEST_F(FileClassificationTest, ShippedTableLoadsAndClassifies) {
  const std::filesystem::path shipped = LMR_SOURCE_DIR "/resources/LMRd";
  bundle_->setBundleURL(URL::fileURL(std::filesystem::canonical(shipped).string(), true));
  const auto table = extensions_.table();
  ASSERT_NE(table, nullptr);
  for (const auto& [kind, extensions] : *table) {
    EXPECT_TRUE(fromRawValue<FileType>(kind).has_value()) << kind;
    EXPECT_FALSE(extensions.empty()) << kind;
  }
  EXPECT_EQ(classify(uti::data, "zip"), FileType::archives);
}

// Each malformed table gives a null result and no partial table. The four cases are a value that
// is not an array, an array holding a non-string, a root that is not a dictionary, and text that
// is not a property list.
TEST_F(FileClassificationTest, MalformedTablesAreAbsent) {
  for (const std::string& plist :
       {plistDictionary("<key>Archives</key><string>zip</string>"),
        plistDictionary("<key>Archives</key><array><string>zip</string><integer>1</integer>"
                        "</array>"),
        std::string(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array>)"
                    "<string>zip</string></array></plist>"),
        std::string("not a property list")}) {
    // Every write comes before any successful load, so the cache retries each one.
    writeTable(plist);
    EXPECT_EQ(extensions_.table(), nullptr) << plist;
    EXPECT_EQ(classify(uti::data, "zip"), FileType::documents) << plist;
  }
}

// Eight threads make their first read at the same moment, and each stores the pointer it got in
// its own slot.
TEST_F(FileClassificationTest, ConcurrentFirstReadsShareOneTable) {
  writeTable(defaultTable());
  std::vector<const FilesExtensionTable*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    threads.emplace_back([&] { slot = extensions_.table(); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Exactly one distinct pointer, and a non-null one, shows that the table was loaded once and
  // shared by all readers.
  const std::set<const FilesExtensionTable*> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), 1u);
  EXPECT_NE(*distinct.begin(), nullptr);
}

} // namespace
} // namespace lmr
