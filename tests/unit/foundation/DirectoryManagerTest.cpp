/*
 * Checks the per-user and system folder lists under a temporary root, with the search paths and
 * the process identity swapped in per test. Run as root, locations inside root's own home are
 * rewritten into /Users/<name>/, while another user's process gets its own locations unchanged.
 * User names that would leave the users folder give no location at all. Container listings, tmp
 * links and suffix searches are checked against real folders made in the root.
 */
#include "foundation/DirectoryManager.h"

#include "platform/linux/LinuxSearchPaths.h"
#include "support/FakeProcessIdentity.h"
#include "support/FakeSearchPaths.h"
#include "support/ScopedPlatform.h"
#include "support/ScopedRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace lmr {
namespace {

using platform::SearchPathDirectory;

// Turns a URL list into its absolute strings, in order, so that failures print readable paths.
std::vector<std::string> strings(const std::vector<URL>& urls) {
  std::vector<std::string> result;
  for (const URL& url : urls) {
    result.push_back(url.absoluteString());
  }
  return result;
}

// A temporary root with the macOS layout of the real search paths, seen by a process whose
// identity the test chooses (root by default, as the daemon runs).
class DirectoryManagerTest : public testing::Test {
protected:
  // root_ takes dir_'s path, so dir_ must stay declared before root_. runAs then installs the root
  // identity, which stays in place unless a test calls runAs again.
  DirectoryManagerTest() : root_(dir_.path()) { runAs("root"); }

  void runAs(const std::string& loginName) {
    // Root's home is /var/root/ and any other user's is /Users/<name>/, both under the test root.
    // The search paths are then built from this same identity.
    const URL home = loginName == "root" ? at("/var/root/") : at("/Users/" + loginName + "/");
    auto identity = std::make_shared<test::FakeProcessIdentity>(loginName, home);
    platform_.setProcessIdentity(identity);
    platform_.setSearchPaths(std::make_shared<platform::LinuxSearchPaths>(identity));
  }

  // Fake search paths whose user domain answers `userLibraries` as the library folders.
  void useUserLibraries(std::vector<URL> userLibraries) {
    auto fake = std::make_shared<test::FakeSearchPaths>();
    // Only the user-domain library folder is set on the fake, and useUserLibraries({}) leaves even
    // that empty.
    fake->set(SearchPathDirectory::library, platform::userDomainMask, std::move(userLibraries));
    platform_.setSearchPaths(fake);
  }

  URL at(const std::string& fixedPath) const { return URL::fileURL(dir_.path() + fixedPath); }
  // The absolute string of a location under the test root.
  std::string s(const std::string& fixedPath) const { return at(fixedPath).absoluteString(); }

  test::TempDir dir_;
  test::ScopedRoot root_;
  test::ScopedPlatform platform_;
};

TEST_F(DirectoryManagerTest, AsAnotherUserUserDomainLocationsAreUnchanged) {
  runAs("alice");
  for (auto directory :
       {SearchPathDirectory::library, SearchPathDirectory::trash, SearchPathDirectory::caches,
        SearchPathDirectory::pictures, SearchPathDirectory::allApplications}) {
    // The expected list is whatever the installed search paths give for alice, so the test only
    // asks that the user argument is ignored.
    const auto expected =
        platform::Platform::current().searchPaths->urls(directory, platform::userDomainMask);
    ASSERT_FALSE(expected.empty());
    // Even an empty name, or root itself, changes nothing when the process is not root.
    for (const char* user : {"someuser", "", "root"}) {
      EXPECT_EQ(strings(DirectoryManager::usersDomainMask(directory, user)), strings(expected))
          << static_cast<int>(directory) << " for " << user;
    }
  }
  // Trash also ignores the name and gives alice's own trash.
  EXPECT_EQ(strings(DirectoryManager::trash("someuser")), (std::vector{s("/Users/alice/.Trash/")}));
}

TEST_F(DirectoryManagerTest, AsRootUserDomainLocationsMoveToTheUsersHome) {
  struct Case {
    SearchPathDirectory directory;
    std::vector<std::string> expected;
  };
  // Each user-domain location appears with root's home replaced by the named user's home.
  // Applications keep all four of their folders, in order.
  const std::vector<Case> cases{
      {SearchPathDirectory::library, {"/Users/someuser/Library/"}},
      {SearchPathDirectory::trash, {"/Users/someuser/.Trash/"}},
      {SearchPathDirectory::caches, {"/Users/someuser/Library/Caches/"}},
      {SearchPathDirectory::pictures, {"/Users/someuser/Pictures/"}},
      {SearchPathDirectory::allApplications,
       {"/Users/someuser/Applications/", "/Users/someuser/Applications/Utilities/",
        "/Users/someuser/Developer/Applications/", "/Users/someuser/Applications/Demos/"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& path : c.expected) {
      expected.push_back(s(path));
    }
    EXPECT_EQ(strings(DirectoryManager::usersDomainMask(c.directory, "someuser")), expected);
  }
  EXPECT_EQ(strings(DirectoryManager::trash("someuser")),
            (std::vector{s("/Users/someuser/.Trash/")}));
  EXPECT_EQ(strings(DirectoryManager::usersLibrary("someuser")),
            (std::vector{s("/Users/someuser/Library/")}));
}

TEST_F(DirectoryManagerTest, RewriteMovesOnlyWhatLiesInsideRootsHome) {
  // Only a leading /var/root that ends at a path separator is rewritten. /var/rootx is a different
  // folder, /private/var/root does not start with it, and in /var/root/Backups/var/root/ only the
  // first occurrence moves. The home itself becomes the user's home.
  useUserLibraries({at("/var/root/Library/"), at("/Volumes/Other/Library/"),
                    at("/var/rootx/Library/"), at("/var/root/"), at("/var/root/Backups/var/root/"),
                    at("/private/var/root/Library/")});
  EXPECT_EQ(strings(DirectoryManager::usersLibrary("someuser")),
            (std::vector{s("/Users/someuser/Library/"), s("/Volumes/Other/Library/"),
                         s("/var/rootx/Library/"), s("/Users/someuser/"),
                         s("/Users/someuser/Backups/var/root/"), s("/private/var/root/Library/")}));
}

TEST_F(DirectoryManagerTest, RewriteNeverWritesADoubleSlash) {
  // Users folder and root's home come with trailing slashes, as the platform writes folders.
  auto fake = std::make_shared<test::FakeSearchPaths>();
  fake->set(SearchPathDirectory::users, platform::localDomainMask, {at("/Users/")});
  fake->set(SearchPathDirectory::users, platform::userDomainMask, {at("/var/root/")});
  fake->set(SearchPathDirectory::library, platform::userDomainMask, {at("/var/root/Library/")});
  platform_.setSearchPaths(fake);
  // Both a real name and the empty name must avoid a doubled slash when folder paths that end in
  // slashes are joined.
  for (const char* user : {"someuser", ""}) {
    for (const std::string& location : strings(DirectoryManager::usersLibrary(user))) {
      EXPECT_EQ(location.find("//", std::string("file://").size()), std::string::npos) << location;
    }
  }
  // With the users folder and root's home taken from the fake, /var/root/Library/ still moves to
  // the user's library.
  EXPECT_EQ(strings(DirectoryManager::usersLibrary("someuser")),
            (std::vector{s("/Users/someuser/Library/")}));
}

TEST_F(DirectoryManagerTest, HomeFolderIsTheUsersFolderWithTheName) {
  // The home is the users folder joined with the name, plus a trailing slash. The empty name gives
  // the users folder itself.
  EXPECT_EQ(DirectoryManager::getUserHomeDir("someuser")->absoluteString(), s("/Users/someuser/"));
  EXPECT_EQ(DirectoryManager::getUserHomeDir("")->absoluteString(), s("/Users/"));
  // A non-ASCII UTF-8 name with a space is kept as it is, since both sides go through the same URL
  // conversion.
  EXPECT_EQ(DirectoryManager::getUserHomeDir("Ren\xC3\xA9 M")->absoluteString(),
            s("/Users/Ren\xC3\xA9 M/"));

  // Without a users folder in the search paths the fixed "/Users" is used, under the root.
  useUserLibraries({});
  EXPECT_EQ(DirectoryManager::getUserHomeDir("someuser")->absoluteString(), s("/Users/someuser/"));
}

TEST_F(DirectoryManagerTest, NameThatWouldLeaveTheUsersFolderYieldsNothing) {
  // Names that are a path step or contain a separator. Every lookup built on the home must give
  // nothing rather than a folder elsewhere.
  for (const char* user : {"..", ".", "../etc", "a/b", "/"}) {
    EXPECT_FALSE(DirectoryManager::getUserHomeDir(user)) << user;
    EXPECT_TRUE(DirectoryManager::trash(user).empty()) << user;
    EXPECT_TRUE(DirectoryManager::temporary(user).empty()) << user;
    EXPECT_TRUE(DirectoryManager::leftoversDirs(user).empty()) << user;
    EXPECT_TRUE(DirectoryManager::usersCache(user).empty()) << user;
    EXPECT_FALSE(DirectoryManager::convertPathToUserDir(user, "~/x")) << user;
  }
  // The string is built with an explicit length so that the embedded NUL stays in the name; a bare
  // literal would end at it.
  EXPECT_FALSE(DirectoryManager::getUserHomeDir(std::string("a\0b", 3)));
}

TEST_F(DirectoryManagerTest, LeftoversAlternateBetweenSystemAndHomeLibrary) {
  const std::vector<std::string> folders{
      "Application Support", "Preferences",  "LaunchAgents",           "LaunchDaemons",
      "PreferencePanes",     "StartupItems", "Saved Application State"};
  // For each folder the system /Library entry comes first and the user's Library entry right after
  // it, seven pairs in all.
  std::vector<std::string> expected;
  for (const std::string& folder : folders) {
    expected.push_back(s("/Library/" + folder + "/"));
    expected.push_back(s("/Users/someuser/Library/" + folder + "/"));
  }
  EXPECT_EQ(strings(DirectoryManager::leftoversDirs("someuser")), expected);
  EXPECT_EQ(expected.size(), 14U);
}

TEST_F(DirectoryManagerTest, FixedSystemLocations) {
  EXPECT_EQ(strings(DirectoryManager::systemLogs()),
            (std::vector{s("/var/log/"), s("/private/var/folders/"), s("/Library/logs/")}));
  EXPECT_EQ(strings(DirectoryManager::library()), (std::vector{s("/Library/")}));
  EXPECT_EQ(strings(DirectoryManager::system()), (std::vector{s("/System/Library/")}));
  EXPECT_EQ(strings(DirectoryManager::systemCache()), (std::vector{s("/Library/Caches/")}));
  EXPECT_EQ(DirectoryManager::LMRApplicationSupport()->absoluteString(),
            s("/Library/Application Support/com.northwick.lmr/"));
  // Apps lists the four local application folders first, then the same four under the user's home.
  EXPECT_EQ(
      strings(DirectoryManager::apps("someuser")),
      (std::vector{s("/Applications/"), s("/Applications/Utilities/"),
                   s("/Developer/Applications/"), s("/Applications/Demos/"),
                   s("/Users/someuser/Applications/"), s("/Users/someuser/Applications/Utilities/"),
                   s("/Users/someuser/Developer/Applications/"),
                   s("/Users/someuser/Applications/Demos/")}));

  // With a fake that answers nothing, the application support folder is gone, while the system
  // logs keep their three fixed entries.
  platform_.setSearchPaths(std::make_shared<test::FakeSearchPaths>());
  EXPECT_FALSE(DirectoryManager::LMRApplicationSupport());
  EXPECT_EQ(DirectoryManager::systemLogs().size(), 3U);
}

TEST_F(DirectoryManagerTest, UserFoldersBelowTheLibraryAndPictures) {
  EXPECT_EQ(DirectoryManager::usersMailAttachment("someuser")->absoluteString(),
            s("/Users/someuser/Library/Mail Downloads/"));
  EXPECT_EQ(strings(DirectoryManager::photoCache("someuser")),
            (std::vector{s("/Users/someuser/Pictures/iPod Photo Cache/")}));
  // Every tilde, not only the leading one, is replaced by the home path without its trailing
  // slash, and the result is a plain path rather than a URL string. So "~/Library/~x" gives
  // <home>/Library/<home>x.
  EXPECT_EQ(DirectoryManager::convertPathToUserDir("someuser", "~/Library/~x"),
            dir_.path() + "/Users/someuser/Library/" + dir_.path() + "/Users/someuserx");

  // Mail downloads and logs hang from the user's library, so without one they give nothing.
  useUserLibraries({});
  EXPECT_FALSE(DirectoryManager::usersMailAttachment("someuser"));
  EXPECT_TRUE(DirectoryManager::usersLog("someuser").empty());
}

TEST_F(DirectoryManagerTest, TemporaryFollowsARelativeTmpLinkFromTheRoot) {
  // The working directory is not the root: the link is read from its own folder.
  dir_.makeDirectories("private/tmp");
  dir_.makeSymlink("private/tmp", "tmp");
  // The user's tmp folder comes first, then the link's target, not the link itself.
  EXPECT_EQ(strings(DirectoryManager::temporary("someuser")),
            (std::vector{s("/Users/someuser/tmp/"), s("/private/tmp/")}));
}

TEST_F(DirectoryManagerTest, TemporaryReadsAnAbsoluteTmpLinkUnderTheRoot) {
  // An absolute target is taken as a path below the test root, not below the real root.
  dir_.makeSymlink("/private/tmp", "tmp");
  EXPECT_EQ(strings(DirectoryManager::temporary("someuser")),
            (std::vector{s("/Users/someuser/tmp/"), s("/private/tmp/")}));
}

TEST_F(DirectoryManagerTest, TemporaryWithoutATmpLinkUsesTmpItself) {
  dir_.makeDirectories("tmp");
  EXPECT_EQ(strings(DirectoryManager::temporary("someuser")),
            (std::vector{s("/Users/someuser/tmp/"), s("/tmp/")}));
}

class DirectoryManagerContainersTest : public DirectoryManagerTest {
protected:
  // Each container is one case. com.a holds Caches (with a subfolder) and Logs, com.b holds only
  // Caches and com.c holds neither. In com.d, Caches is a file. com.e is a link to a folder
  // elsewhere, and in com.f, Caches is a link.
  void SetUp() override {
    const std::string containers = "Users/someuser/Library/Containers/";
    dir_.makeDirectories(containers + "com.a/Data/Library/Caches/inner");
    dir_.makeDirectories(containers + "com.a/Data/Library/Logs");
    dir_.makeDirectories(containers + "com.b/Data/Library/Caches");
    dir_.makeDirectories(containers + "com.c/Data/Library/Preferences");
    dir_.writeFile(containers + "com.d/Data/Library/Caches", "a file, not a folder");
    dir_.makeDirectories("elsewhere/Data/Library/Caches");
    dir_.makeSymlink(dir_.path("elsewhere"), containers + "com.e");
    dir_.makeSymlink(dir_.path("elsewhere/Data/Library/Caches"),
                     containers + "com.f/Data/Library/Caches");
  }

  // Takes its argument by value and sorts it, for comparing lists whose order comes from a folder
  // listing.
  static std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
  }
};

TEST_F(DirectoryManagerContainersTest, UserCachesAreContainerCachesThenTheCachesFolder) {
  const std::vector<std::string> found = strings(DirectoryManager::usersCache("someuser"));
  // Only com.a and com.b count. The file, the linked container, the linked Caches folder, the
  // container without Caches and the inner subfolder are all left out.
  ASSERT_EQ(found.size(), 3U);
  // The two container entries may come in either order, so they are sorted. The user's own Caches
  // folder comes last.
  EXPECT_EQ(sorted({found[0], found[1]}),
            (std::vector{s("/Users/someuser/Library/Containers/com.a/Data/Library/Caches/"),
                         s("/Users/someuser/Library/Containers/com.b/Data/Library/Caches/")}));
  EXPECT_EQ(found[2], s("/Users/someuser/Library/Caches/"));
}

TEST_F(DirectoryManagerContainersTest, UserLogsAreContainerLogsThenTheLogsFolder) {
  EXPECT_EQ(strings(DirectoryManager::usersLog("someuser")),
            (std::vector{s("/Users/someuser/Library/Containers/com.a/Data/Library/Logs/"),
                         s("/Users/someuser/Library/Logs/")}));
}

TEST_F(DirectoryManagerContainersTest, WithoutContainersOnlyTheUsersOwnFolders) {
  // otheruser has no folders at all under the root, yet its own Caches and Logs are still listed;
  // only the container entries depend on what exists.
  EXPECT_EQ(strings(DirectoryManager::usersCache("otheruser")),
            (std::vector{s("/Users/otheruser/Library/Caches/")}));
  EXPECT_EQ(strings(DirectoryManager::usersLog("otheruser")),
            (std::vector{s("/Users/otheruser/Library/Logs/")}));
}

TEST_F(DirectoryManagerContainersTest, FindDirsMatchesTheURLTextOfEachItem) {
  dir_.makeDirectories("Users/someuser/Library/Mail Downloads");
  const URL library = at("/Users/someuser/Library/");
  // The suffix is matched against the percent-encoded text, with "/" ending folders only.
  EXPECT_EQ(strings(DirectoryManager::findDirs(library, "/Mail%20Downloads/")),
            (std::vector{s("/Users/someuser/Library/Mail Downloads/")}));
  EXPECT_TRUE(DirectoryManager::findDirs(library, "/Mail Downloads/").empty());
  // Without a trailing slash the suffix matches an item that is a file, found deep below the
  // library inside the Containers tree.
  EXPECT_EQ(strings(DirectoryManager::findDirs(library, "/com.d/Data/Library/Caches")),
            (std::vector{s("/Users/someuser/Library/Containers/com.d/Data/Library/Caches")}));
  // A folder that does not exist gives nothing, even for the bare slash suffix.
  EXPECT_TRUE(DirectoryManager::findDirs(at("/missing/"), "/").empty());
}

} // namespace
} // namespace lmr
