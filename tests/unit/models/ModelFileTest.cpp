/*
 * Tests ModelFile, the record for a scanned file, and the path standardizing it relies on.
 * Identity and hash come from the standardized path under canonical equivalence. A file built from
 * a URL takes its name, size, kind and last-open date from the metadata seam. Each attribute that
 * is missing falls back to an empty name, zero size, documents or the current time. A file built
 * from a path with a given kind never queries metadata.
 */
#include "models/ModelFile.h"

#include "ModelsTestFixture.h"
#include "models/StandardizedPath.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace lmr {
namespace {

using nlohmann::json;

TEST(StandardizedPath, ResolvesDotsWithoutTheFileSystem) {
  // Standardizing is purely textual: "." and empty components vanish, and ".." drops the previous
  // component. At the root ".." stops, while a relative path keeps a ".." that climbs past its
  // start; "..." is an ordinary name.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"/a/./b", "/a/b"},   {"/a/x/../b", "/a/b"},
      {"/a/../../b", "/b"}, {"/..", "/"},
      {"/a//b/", "/a/b"},   {"/", "/"},
      {"/./.", "/"},        {"a/../../b", "../b"},
      {"/a/b/..", "/a"},    {"/a/.../b", "/a/.../b"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(standardizedPath(path), expected) << path;
  }
}

ModelFile fileAt(const char* path) {
  return ModelFile(path, 1, Date{}, FileType::documents);
}

TEST(ModelFileIdentity, IsTheStandardizedPathUnderCanonicalEquivalence) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases{
      {"/a/./b", "/a/b", true},
      {"/a/x/../b", "/a/b", true},
      {"/Users/u/Caf\xc3\xa9.txt", "/Users/u/Cafe\xcc\x81.txt", true},
      {"/Users/u/./Caf\xc3\xa9.txt", "/Users/u/Cafe\xcc\x81.txt", true},
      {"/a/b", "/a/c", false},
      {"/a/b", "/a/B", false},
  };
  for (const auto& [left, right, equal] : cases) {
    const ModelFile a = fileAt(left);
    const ModelFile b = fileAt(right);
    // "/a/b" and "/a/B" differ in bytes, so they are different files.
    EXPECT_EQ(a == b, equal) << left << " " << right;
    if (equal) {
      // Equal files must hash equally; unequal ones are not required to differ.
      EXPECT_EQ(a.hash(), b.hash()) << left << " " << right;
    }
  }
}

using ModelFileTest = test::ModelsTest;

TEST_F(ModelFileTest, BuiltFromAURLTakesTheMetadata) {
  root_.writeFile("Music/song.mp3", std::string(123, 's'));
  const std::string path = root_.path("Music/song.mp3");
  // Sets the access time to 1 000 000 s and leaves the modification time alone; lastOpen reads
  // back that value.
  const timespec times[2] = {{1'000'000, 0}, {UTIME_OMIT, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  const ModelFile file(URL::fileURL(path));

  EXPECT_EQ(file.fileName, "song.mp3");
  EXPECT_EQ(file.fileSize, 123u);
  EXPECT_EQ(file.fileType, FileType::tracks);
  EXPECT_EQ(file.lastOpen, Date{1'000'000});
  EXPECT_EQ(file.fileHash, std::nullopt);
  // 123 bytes falls in the smallest category.
  EXPECT_EQ(file.fileSizeCategory(), FileSizeCategory::less50MB);
}

TEST_F(ModelFileTest, WithoutMetadataKeepsTheInitialValues) {
  const URL url = fileURL("never-indexed.jpg");
  // With no metadata for the path, every attribute keeps its starting value, and lastOpen is the
  // construction time, bounded by before and after.
  metadata_->setItem(url.path(), std::nullopt);
  const Date before = Date::now();
  const ModelFile file(url);
  const Date after = Date::now();
  EXPECT_EQ(file.fileName, "");
  EXPECT_EQ(file.fileSize, 0u);
  EXPECT_EQ(file.fileType, FileType::documents);
  EXPECT_GE(file.lastOpen, before);
  EXPECT_LE(file.lastOpen, after);
}

TEST_F(ModelFileTest, PartialMetadataFallsBack) {
  const URL url = fileURL("Pictures/holiday.png");
  platform::MetadataItem item;
  // With only a content type, the kind comes from it, the name from the path, and size and date
  // fall back.
  item.contentType = "public.png";
  metadata_->setItem(url.path(), item);
  const Date before = Date::now();
  const ModelFile file(url);
  EXPECT_EQ(file.fileName, "holiday.png");
  EXPECT_EQ(file.fileSize, 0u);
  EXPECT_EQ(file.fileType, FileType::photos);
  EXPECT_GE(file.lastOpen, before);

  platform::MetadataItem untyped;
  untyped.displayName = "Holiday";
  metadata_->setItem(url.path(), untyped);
  // A display name replaces the file name, and with no content type the kind stays documents.
  EXPECT_EQ(ModelFile(url).fileName, "Holiday");
  EXPECT_EQ(ModelFile(url).fileType, FileType::documents);
}

TEST_F(ModelFileTest, BuiltFromPathAsksTheMetadataOnlyWithoutAKind) {
  root_.writeFile("photo.jpg", "jpeg");
  const std::string path = root_.path("photo.jpg");

  // A given kind skips the query: the name stays empty, size and date are kept as given, and 70
  // 000 000 bytes lands in the 50 to 500 MB category.
  const ModelFile typed(path, 70'000'000, Date{12.5}, FileType::movies);
  EXPECT_EQ(metadata_->queryCount(), 0);
  EXPECT_EQ(typed.fileType, FileType::movies);
  EXPECT_EQ(typed.fileName, "");
  EXPECT_EQ(typed.fileSize, 70'000'000u);
  EXPECT_EQ(typed.lastOpen, Date{12.5});
  EXPECT_EQ(typed.fileSizeCategory(), FileSizeCategory::from50MBTo500MB);

  // Without a kind, metadata is queried once, for the kind only; the name still stays empty.
  const ModelFile untyped(path, 4, Date{1}, std::nullopt);
  EXPECT_EQ(metadata_->queryCount(), 1);
  EXPECT_EQ(untyped.fileType, FileType::photos);
  EXPECT_EQ(untyped.fileName, "");

  // A path that does not exist yields documents.
  const ModelFile gone(root_.path("gone.jpg"), 4, Date{1}, std::nullopt);
  EXPECT_EQ(gone.fileType, FileType::documents);
}

TEST(ModelFileForms, BigFileDictionaryHasAnEmptyNameAndTheStandardizedPath) {
  // A lone file's dictionary has an empty section name, its size as the section size and its
  // standardized path; 2 000 000 000 bytes is over 1 GB.
  const ModelFile file("/Users/u/./Movies/../big.mov", 2'000'000'000, Date{1700000000.5},
                       FileType::movies);
  EXPECT_EQ(file.asDictionary(), (json{{"sectionName", ""},
                                       {"sectionSize", 2'000'000'000u},
                                       {"filePath", "/Users/u/big.mov"},
                                       {"lastOpen", 1700000000.5}}));
  EXPECT_EQ(file.fileSizeCategory(), FileSizeCategory::bigger1GB);
}

} // namespace
} // namespace lmr
