/*
 * Checks LinuxSearchPaths against a table of macOS-style folders. Each directory and domain mask
 * gives its URLs under a root folder the test sets. The home folder follows the login name that
 * LinuxProcessIdentity reads from the environment. The table runs once as root and once as a user,
 * and a last test checks the default root "/".
 */
#include "platform/linux/LinuxSearchPaths.h"

#include "platform/linux/LinuxProcessIdentity.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lmr::platform {
namespace {

// Expected answers as URL text: "~" stands for the process's home folder, "/" for the root.
struct Case {
  SearchPathDirectory directory;
  // A bitwise OR of domain masks.
  unsigned domains;
  // Empty where no folder exists for that directory in those domains.
  std::vector<std::string> expected;
};

// Results come in domain order user, local, network, system, whatever order the mask bits are
// written in. Trash and pictures exist only for the user, users only for the local domain, and
// only the all-domains mask adds /Network/Library/.
const Case kCases[] = {
    {SearchPathDirectory::applicationSupport, localDomainMask, {"/Library/Application%20Support/"}},
    {SearchPathDirectory::applicationSupport, userDomainMask, {"~/Library/Application%20Support/"}},
    {SearchPathDirectory::library, userDomainMask, {"~/Library/"}},
    {SearchPathDirectory::library, localDomainMask, {"/Library/"}},
    {SearchPathDirectory::library, systemDomainMask, {"/System/Library/"}},
    {SearchPathDirectory::library,
     systemDomainMask | userDomainMask | localDomainMask,
     {"~/Library/", "/Library/", "/System/Library/"}},
    {SearchPathDirectory::library,
     allDomainsMask,
     {"~/Library/", "/Library/", "/Network/Library/", "/System/Library/"}},
    {SearchPathDirectory::caches, localDomainMask, {"/Library/Caches/"}},
    {SearchPathDirectory::caches, userDomainMask, {"~/Library/Caches/"}},
    {SearchPathDirectory::trash, userDomainMask, {"~/.Trash/"}},
    {SearchPathDirectory::trash, localDomainMask | systemDomainMask, {}},
    {SearchPathDirectory::pictures, userDomainMask, {"~/Pictures/"}},
    {SearchPathDirectory::pictures, localDomainMask, {}},
    {SearchPathDirectory::allApplications,
     localDomainMask,
     {"/Applications/", "/Applications/Utilities/", "/Developer/Applications/",
      "/Applications/Demos/"}},
    {SearchPathDirectory::allApplications,
     userDomainMask,
     {"~/Applications/", "~/Applications/Utilities/", "~/Developer/Applications/",
      "~/Applications/Demos/"}},
    {SearchPathDirectory::users, localDomainMask, {"/Users/"}},
    {SearchPathDirectory::users, userDomainMask, {}},
    {SearchPathDirectory::users, userDomainMask | systemDomainMask, {}},
};

std::vector<std::string> absoluteStrings(const std::vector<URL>& urls) {
  std::vector<std::string> strings;
  for (const URL& url : urls) {
    // absoluteString gives the percent-encoded form, so spaces show as %20 just as in the table.
    strings.push_back(url.absoluteString());
  }
  return strings;
}

std::vector<std::string> expand(const std::vector<std::string>& expected, const std::string& root,
                                const std::string& home) {
  std::vector<std::string> strings;
  for (const std::string& path : expected) {
    strings.push_back(path.front() == '~' ? home + path.substr(1) : root + path);
  }
  return strings;
}

class LinuxSearchPathsTest : public testing::TestWithParam<const char*> {};

TEST_P(LinuxSearchPathsTest, AnswersTheMacOSLayoutUnderTheRoot) {
  // A root with a space shows that the paths are encoded.
  test::ScopedRoot root("/tmp/sand box");
  test::ScopedEnvironment loginName("LMR_LOGIN_NAME", GetParam());
  const std::string rootString = "file:///tmp/sand%20box";
  // Root's home is /var/root and any other user's is /Users/<name>, both under the root.
  const std::string home = std::string(GetParam()) == "root" ? rootString + "/var/root"
                                                             : rootString + "/Users/" + GetParam();
  const LinuxSearchPaths searchPaths(std::make_shared<LinuxProcessIdentity>());
  for (const Case& c : kCases) {
    EXPECT_EQ(absoluteStrings(searchPaths.urls(c.directory, c.domains)),
              expand(c.expected, rootString, home))
        << "directory " << static_cast<int>(c.directory) << " domains " << c.domains;
  }
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsAUser, LinuxSearchPathsTest, testing::Values("root", "alice"));

TEST(LinuxSearchPathsDefaultRootTest, FixedFoldersAreTheHostsOwn) {
  test::ScopedRoot root("/");
  test::ScopedEnvironment loginName("LMR_LOGIN_NAME", "root");
  const LinuxSearchPaths searchPaths(std::make_shared<LinuxProcessIdentity>());
  EXPECT_EQ(
      absoluteStrings(
          searchPaths.urls(SearchPathDirectory::caches, userDomainMask | localDomainMask)),
      (std::vector<std::string>{"file:///var/root/Library/Caches/", "file:///Library/Caches/"}));
}

} // namespace
} // namespace lmr::platform
