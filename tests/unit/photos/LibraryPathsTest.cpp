/*
 * Checks the path rules that guard access to a library: which names count as one path component,
 * which library-relative paths stay inside the library without passing through a symbolic link,
 * which database files are accepted below an open library descriptor for a given owner, and which
 * library folders or paths are accepted. Each test builds a small tree in a fresh temporary
 * folder, with links and plain files placed where folders are expected, and checks the answer for
 * each case.
 */
#include "photos/LibraryPaths.h"

#include "platform/UniqueFd.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace lmr::photos {
namespace {

TEST(LibraryPaths, ASinglePathComponentIsOneNonEmptyName) {
  // Dots are refused only as the whole name, so "..x" and "x.." are ordinary names, and a space is
  // allowed.
  for (const char* good : {"R1", "ABCD-1234", "a b", "..x", "x.."}) {
    EXPECT_TRUE(isSinglePathComponent(good)) << good;
  }
  // The last string is built with an explicit length of 3 so its embedded NUL byte is kept; a name
  // with a NUL inside is refused like one holding a slash.
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."),
                                 std::string("a/b"), std::string("/"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(isSinglePathComponent(bad)) << bad;
  }
}

TEST(LibraryPaths, APathInsideTheLibraryMustNotClimbOutOrPassThroughALink) {
  const test::TempDir root;
  root.makeDirectories("L/Thumbnails/Trip");
  root.makeDirectories("outside");
  // L/linked points at a folder outside the library, so any path that goes through it must be
  // refused.
  root.makeSymlink(root.path("outside"), "L/linked");
  root.writeFile("L/file", "x");
  const std::string library = root.path("L");

  EXPECT_TRUE(checkInsideLibrary(library, "/Thumbnails/Trip/V1"));
  // Folders on the way that do not exist yet are accepted; the path is still judged inside the
  // library.
  EXPECT_TRUE(checkInsideLibrary(library, "/Thumbnails/missing/deeper/V1"));
  // The item itself may be a link: the removal removes the link, not what it names.
  EXPECT_TRUE(checkInsideLibrary(library, "/linked"));
  EXPECT_FALSE(checkInsideLibrary(library, "/linked/V1"));
  // L/file is a regular file, so a path cannot pass through it as if it were a folder.
  EXPECT_FALSE(checkInsideLibrary(library, "/file/V1"));
  EXPECT_FALSE(checkInsideLibrary(library, "/Thumbnails/../../outside"));
  // This path would stay inside the library, yet it is refused: components are judged by their
  // name, not by where they lead.
  EXPECT_FALSE(checkInsideLibrary(library, "/Thumbnails/./x"));
}

// Reached from the library's descriptor, never through a link on the way.
TEST(LibraryPaths, ADatabaseMustBeTheOwnersOnlyNameOfARegularFileBelowTheLibrary) {
  const test::TempDir root;
  root.writeFile("L/db", "x");
  root.writeFile("L/database/photos.db", "x");
  root.writeFile("outside/photos.db", "x");
  root.makeSymlink(root.path("L/db"), "L/link");
  root.makeSymlink(root.path("outside"), "L/linked");
  root.makeDirectories("L/folder");
  // The library is held as an open directory descriptor, and the database checks below resolve
  // their paths relative to it.
  const platform::UniqueFd library(::open(root.path("L").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(library);
  const uid_t owner = ::geteuid();

  const auto checked = checkedDatabaseFile(library.get(), "/db", owner);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  // The accepted identity equals the one found below the descriptor and the one found by the full
  // path, so later lookups can be compared with it.
  EXPECT_EQ(identityBelow(library.get(), "/db"), *checked);
  EXPECT_EQ(identityAtPath(root.path("L/db")), *checked);
  EXPECT_TRUE(checkedDatabaseFile(library.get(), "/database/photos.db", owner).has_value());
  EXPECT_FALSE(checkedDatabaseFile(library.get(), "/db", owner + 1).has_value());
  // /link names L/db itself and is refused even though its target passes.
  EXPECT_FALSE(checkedDatabaseFile(library.get(), "/link", owner).has_value());
  EXPECT_FALSE(checkedDatabaseFile(library.get(), "/linked/photos.db", owner).has_value());
  EXPECT_FALSE(identityBelow(library.get(), "/linked/photos.db").has_value());
  EXPECT_FALSE(checkedDatabaseFile(library.get(), "/folder", owner).has_value());
  EXPECT_FALSE(checkedDatabaseFile(library.get(), "/missing", owner).has_value());
  EXPECT_FALSE(checkedDatabaseFile(library.get(), "/../outside/photos.db", owner).has_value());
  // A second name for L/db outside the library raises its link count to 2, and from then on the
  // same file is refused: the checked name must be its only one.
  ASSERT_EQ(::link(root.path("L/db").c_str(), root.path("second").c_str()), 0);
  EXPECT_FALSE(checkedDatabaseFile(library.get(), "/db", owner).has_value());
}

TEST(LibraryPaths, TheLibraryHeldMustBeAFolderOfItsOwner) {
  const test::TempDir root;
  root.makeDirectories("L.photoslibrary");
  root.writeFile("file", "x");
  // Both are opened without O_DIRECTORY, so the plain file opens the same way and is refused by
  // the check rather than by open.
  const platform::UniqueFd folder(::open(root.path("L.photoslibrary").c_str(), O_RDONLY));
  const platform::UniqueFd file(::open(root.path("file").c_str(), O_RDONLY));
  ASSERT_TRUE(folder && file);

  EXPECT_TRUE(checkLibraryFolder(folder.get(), ::geteuid()).has_value());
  EXPECT_FALSE(checkLibraryFolder(folder.get(), ::geteuid() + 1).has_value());
  EXPECT_FALSE(checkLibraryFolder(file.get(), ::geteuid()).has_value());
  EXPECT_TRUE(checkLibraryPath(root.path("L.photoslibrary")).has_value());
  EXPECT_FALSE(checkLibraryPath(root.path("L")).has_value());
  // A relative name is refused.
  EXPECT_FALSE(checkLibraryPath("L.photoslibrary").has_value());
}

} // namespace
} // namespace lmr::photos
