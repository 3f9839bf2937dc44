/*
 * Tests LinuxMetadata, built on LinuxTypeIdentifiers and LinuxPropertyList, which describes a file
 * URL as a MetadataItem. The item holds a display name, size, content type and dates, and for
 * application bundles the version from Info.plist. Cases cover a regular file, a folder, bundles
 * with good, missing or unusable version data, a symbolic link and a path with nothing there.
 */
#include "platform/linux/LinuxMetadata.h"

#include "platform/linux/LinuxPropertyList.h"
#include "platform/linux/LinuxTypeIdentifiers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

namespace lmr::platform {
namespace {

using test::TempDir;

// Builds an Info.plist with a fixed identifier and puts the given version entry inside the dict.
std::string infoPlist(const std::string& versionEntry) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.Calculator</string>
)" + versionEntry +
         "\n</dict></plist>\n";
}

// Now as seconds since the epoch, with a fraction, for comparing dates the file system set.
double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class MetadataTest : public ::testing::Test {
protected:
  std::optional<MetadataItem> itemAt(const std::string& relative, bool isDirectory = false) {
    return metadata.item(URL::fileURL(dir.path(relative), isDirectory));
  }

  TempDir dir;
  LinuxMetadata metadata{std::make_shared<LinuxTypeIdentifiers>(),
                         std::make_shared<LinuxPropertyList>()};
};

TEST_F(MetadataTest, DescribesARegularFile) {
  dir.writeFile("Holiday.JPG", std::string(321, 'x'));
  // Distinct access and modification times show which is which.
  const timespec times[2] = {{1600000000, 500000000}, {1500000000, 0}};
  // utimensat takes the access time first, then the modification time: 1600000000.5 s and
  // 1500000000 s.
  ASSERT_EQ(utimensat(AT_FDCWD, dir.path("Holiday.JPG").c_str(), times, 0), 0);

  const auto item = itemAt("Holiday.JPG");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->displayName, "Holiday.JPG");
  EXPECT_EQ(item->fileSystemSize, 321u);
  // The extension is upper case here and still gives public.jpeg.
  EXPECT_EQ(item->contentType, "public.jpeg");
  ASSERT_TRUE(item->lastUsedDate);
  // The last-used date is the access time: 1600000000 s plus 500000000 ns.
  EXPECT_DOUBLE_EQ(*item->lastUsedDate, 1600000000.5);
  EXPECT_EQ(item->contentModificationDate, 1500000000.0);
  ASSERT_TRUE(item->dateAdded);
  // The date added can't be set, so it is only checked to be within ten minutes of now; the
  // creation date is checked the same way, when the file system has one.
  EXPECT_NEAR(*item->dateAdded, now(), 600);
  if (item->creationDate) {
    EXPECT_NEAR(*item->creationDate, now(), 600);
  }
  EXPECT_FALSE(item->version);
  EXPECT_FALSE(item->useCount);
}

TEST_F(MetadataTest, AFolderHasNoSize) {
  dir.writeFile("Documents/inside.txt", "x");
  const auto item = itemAt("Documents", true);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->displayName, "Documents");
  // A folder has no size, even with a file inside it.
  EXPECT_FALSE(item->fileSystemSize);
  EXPECT_EQ(item->contentType, "public.folder");
  EXPECT_TRUE(item->lastUsedDate);
}

TEST_F(MetadataTest, AnApplicationBundleShowsItsNameAndVersion) {
  dir.writeFile("Calculator.app/Contents/Info.plist",
                infoPlist("<key>CFBundleShortVersionString</key><string>2.5.1</string>"));
  const auto item = itemAt("Calculator.app", true);
  ASSERT_TRUE(item);
  // The display name drops the .app extension.
  EXPECT_EQ(item->displayName, "Calculator");
  EXPECT_EQ(item->version, "2.5.1");
  EXPECT_EQ(item->contentType, "com.apple.application-bundle");
  EXPECT_FALSE(item->fileSystemSize);
  EXPECT_FALSE(item->useCount);
}

TEST_F(MetadataTest, ABundleWithoutAUsableVersionStillHasAnItem) {
  dir.makeDirectories("NoInfo.app/Contents");
  dir.writeFile("NumberVersion.app/Contents/Info.plist",
                infoPlist("<key>CFBundleShortVersionString</key><integer>3</integer>"));
  dir.writeFile("Broken.app/Contents/Info.plist", "not a property list");
  // A bundle whose name is only the extension, to check that the name is not left empty.
  dir.makeDirectories(".app");
  for (const char* name : {"NoInfo.app", "NumberVersion.app", "Broken.app"}) {
    const auto item = itemAt(name, true);
    ASSERT_TRUE(item) << name;
    // An integer version is not used; only a string is.
    EXPECT_FALSE(item->version) << name;
    EXPECT_EQ(item->contentType, "com.apple.application-bundle");
  }
  // Never an empty display name.
  EXPECT_EQ(itemAt(".app", true)->displayName, ".app");
}

TEST_F(MetadataTest, ALinkIsDescribedAsItself) {
  dir.writeFile("real.mp3", std::string(100, 'x'));
  dir.makeSymlink(dir.path("real.mp3"), "link.mp3");
  const auto item = itemAt("link.mp3");
  ASSERT_TRUE(item);
  // The link is not followed: it is a symlink with no size, although its target holds 100 bytes.
  EXPECT_EQ(item->contentType, "public.symlink");
  EXPECT_FALSE(item->fileSystemSize);
}

TEST_F(MetadataTest, NothingThereGivesNoItem) {
  // A path with nothing there gives no item.
  EXPECT_FALSE(itemAt("missing.txt"));
}

} // namespace
} // namespace lmr::platform
