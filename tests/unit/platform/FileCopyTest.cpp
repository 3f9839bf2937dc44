/*
 * Tests LinuxFileSystem's copyFile, setOwner, makePrivateFolder, makeFolders and owner inside a
 * fresh TempDir per test. contentOf reads a file back, and statusOf lstats a path. Tests that care
 * about modes set a strict umask around the call and restore it afterwards, to show the modes come
 * from the caller and not from the mask.
 */
#include "platform/linux/LinuxFileSystem.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lmr::platform {
namespace {

class FileCopyTest : public ::testing::Test {
protected:
  std::string contentOf(const std::string& relative) const {
    std::ifstream file(dir_.path(relative));
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }
  // lstat, so a link is described itself. Its result is ignored, so a missing path yields an
  // all-zero stat.
  static struct stat statusOf(const std::string& path) {
    struct stat status {};
    lstat(path.c_str(), &status);
    return status;
  }

  test::TempDir dir_;
  LinuxFileSystem fileSystem_;
};

TEST_F(FileCopyTest, ACopyIsANewFileWithExactlyTheModeAskedFor) {
  dir_.writeFile("source", "content");
  dir_.makeDirectories("to");
  // A mask of 077 would cut 0644 down to 0600 if the mode went through it. The check below expects
  // 0644 exactly.
  const mode_t umaskBefore = umask(077);
  EXPECT_FALSE(fileSystem_.copyFile(dir_.url().appendingPathComponent("source"),
                                    URL::fileURL(dir_.path("to/copy")), 0644,
                                    CopySource::regularFile));
  // Restored so later tests in the same process see the mask they started with.
  umask(umaskBefore);
  EXPECT_EQ(contentOf("to/copy"), "content");
  EXPECT_EQ(statusOf(dir_.path("to/copy")).st_mode & 07777, 0644U);
}

TEST_F(FileCopyTest, WhatIsNotASafeSourceOrAFreeDestinationIsRefusedAndLeavesNothing) {
  dir_.writeFile("source", "content");
  dir_.writeFile("writable", "content");
  // 0646 leaves the file writable by users other than its owner, which the protectedFile check
  // refuses.
  chmod(dir_.path("writable").c_str(), 0646);
  dir_.makeDirectories("folder");
  dir_.makeSymlink(dir_.path("source"), "link");
  dir_.writeFile("taken", "kept");
  dir_.writeFile("huge");
  // One byte above maxCopyBytes, the largest source copyFile accepts.
  std::filesystem::resize_file(dir_.path("huge"), LinuxFileSystem::maxCopyBytes + 1);
  // dangling points at elsewhere, which does not exist. The copy must treat the link's name as
  // taken rather than write through it, as the check after the loop confirms.
  dir_.makeSymlink(dir_.path("elsewhere"), "dangling");
  // Each row gives a source, a destination, the source check and the exact error expected. A link
  // is refused as a source even though its target is a plain file.
  const struct {
    const char* source;
    const char* destination;
    CopySource check;
    std::errc error;
  } cases[] = {
      {"link", "copy", CopySource::regularFile, std::errc::too_many_symbolic_link_levels},
      {"folder", "copy", CopySource::regularFile, std::errc::invalid_argument},
      {"writable", "copy", CopySource::protectedFile, std::errc::operation_not_permitted},
      {"source", "taken", CopySource::regularFile, std::errc::file_exists},
      {"source", "dangling", CopySource::regularFile, std::errc::file_exists},
      {"huge", "copy", CopySource::regularFile, std::errc::file_too_large},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(fileSystem_.copyFile(URL::fileURL(dir_.path(each.source)),
                                   URL::fileURL(dir_.path(each.destination)), 0644, each.check),
              std::make_error_code(each.error))
        << each.source << " -> " << each.destination;
  }
  struct stat status {};
  // None of the refused cases may leave a copy behind.
  EXPECT_NE(lstat(dir_.path("copy").c_str(), &status), 0);
  EXPECT_EQ(contentOf("taken"), "kept");
  // elsewhere still does not exist, so nothing was written through the dangling link.
  EXPECT_FALSE(std::ifstream(dir_.path("elsewhere")).good());
  // A group-writable file may still be copied where no protection is asked for.
  EXPECT_FALSE(fileSystem_.copyFile(URL::fileURL(dir_.path("writable")),
                                    URL::fileURL(dir_.path("copy")), 0600,
                                    CopySource::regularFile));
}

TEST_F(FileCopyTest, SetOwnerChangesALinkItselfNotItsTarget) {
  dir_.writeFile("target");
  dir_.makeSymlink(dir_.path("target"), "link");
  // Giving the link to uid 1 needs the right to change ownership, and the test expects the call to
  // succeed.
  ASSERT_FALSE(fileSystem_.setOwner(URL::fileURL(dir_.path("link")), 1, 1));
  EXPECT_EQ(statusOf(dir_.path("link")).st_uid, 1U);
  // The target keeps the test's own uid, so only the link changed.
  EXPECT_EQ(statusOf(dir_.path("target")).st_uid, getuid());
}

TEST_F(FileCopyTest, APrivateFolderIsNewAndForItsOwnerAlone) {
  // Two calls with the same prefix must give different folders, each named from the prefix, with
  // mode 0700. A prefix holding a slash fails, and so does a parent folder that is missing.
  const auto first = fileSystem_.makePrivateFolder(dir_.url(), "prefix.");
  const auto second = fileSystem_.makePrivateFolder(dir_.url(), "prefix.");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first->path(), second->path());
  EXPECT_TRUE(first->lastPathComponent().starts_with("prefix."));
  EXPECT_EQ(statusOf(first->path()).st_mode & 07777, 0700U);
  EXPECT_FALSE(fileSystem_.makePrivateFolder(dir_.url(), "a/b").has_value());
  EXPECT_FALSE(
      fileSystem_.makePrivateFolder(URL::fileURL(dir_.path("missing"), true), "p").has_value());
}

TEST_F(FileCopyTest, MadeFoldersHaveTheModeAskedForAndNeverGoThroughALink) {
  dir_.makeDirectories("kept");
  chmod(dir_.path("kept").c_str(), 0700);
  dir_.writeFile("file");
  dir_.makeDirectories("elsewhere");
  dir_.makeSymlink(dir_.path("elsewhere"), "strangers");
  // The link now belongs to another uid, so makeFolders must refuse to pass through it with
  // untrustedLink.
  ASSERT_EQ(lchown(dir_.path("strangers").c_str(), 12345, 12345), 0);
  // kept already exists: there is no error, nothing is made, and its own 0700 mode stays, as
  // checked after the loop. A regular file on the way gives not_a_directory.
  const struct {
    const char* folder;
    std::error_code expected;
    // Made by the call, each 0755.
    std::vector<std::string> made;
  } cases[] = {
      {"a/b/c", {}, {"a", "a/b", "a/b/c"}},
      {"kept/new", {}, {"kept/new"}},
      {"kept", {}, {}},
      {"file/new", std::make_error_code(std::errc::not_a_directory), {}},
      {"strangers/new", make_error_code(FileSystemErrc::untrustedLink), {}},
  };
  // Under 077, made folders must still come out 0755.
  const mode_t umaskBefore = umask(077);
  for (const auto& each : cases) {
    EXPECT_EQ(fileSystem_.makeFolders(URL::fileURL(dir_.path(each.folder), true), 0755),
              each.expected)
        << each.folder;
    for (const std::string& made : each.made) {
      const struct stat status = statusOf(dir_.path(made));
      EXPECT_TRUE(S_ISDIR(status.st_mode)) << made;
      EXPECT_EQ(status.st_mode & 07777, 0755U) << made;
    }
  }
  umask(umaskBefore);
  EXPECT_EQ(statusOf(dir_.path("kept")).st_mode & 07777, 0700U);
  // elsewhere stays empty, so strangers/new was not made through the link.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path("elsewhere")));
}

TEST_F(FileCopyTest, TheOwnerIsThatOfTheItemItselfNotOfALinksTarget) {
  dir_.writeFile("target");
  dir_.makeSymlink(dir_.path("target"), "link");
  ASSERT_EQ(lchown(dir_.path("link").c_str(), 12345, 12345), 0);
  // owner reports the link's own uid, not its target's.
  EXPECT_EQ(fileSystem_.owner(URL::fileURL(dir_.path("link"))), 12345U);
  EXPECT_EQ(fileSystem_.owner(URL::fileURL(dir_.path("target"))), getuid());
  EXPECT_EQ(fileSystem_.owner(URL::fileURL(dir_.path("missing"))).error(),
            std::errc::no_such_file_or_directory);
}

} // namespace
} // namespace lmr::platform
