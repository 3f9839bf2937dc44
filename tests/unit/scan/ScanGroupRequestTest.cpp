/*
 * Tests ScanGroup::make, which turns a JSON request and a fallback user name into a group or a
 * ScanGroupError. The cases cover which error wins when several are present, which user names are
 * refused, and which user is used. They also cover how listed sub-groups are built and when a
 * missing user or folder is logged. Other cases show how submodules and excludeLanguages are read
 * and that mistyped keys are ignored. The path is made canonical under limits on links, length and
 * the number of resolutions. The fixture supplies a sandbox folder tree, platform accounts, a file
 * system that counts resolutions, and log capture.
 */
#include "scan/ScanGroup.h"

#include "ScanTestFixture.h"
#include "foundation/LogText.h"
#include "support/FakeAccounts.h"

#include <unistd.h>

namespace lmr::test {
namespace {

using nlohmann::json;
using Sub = IPCShared::ScanSubGroupName;

// One refused request: a label for messages, the JSON, the user argument and the error expected.
struct ErrorCase {
  const char* what;
  json input;
  std::string user;
  ScanGroupError expected;
};

class ScanGroupRequestTest : public ScanTest {};

// Which error a broken request gets when several things are wrong with it at once.
TEST_F(ScanGroupRequestTest, ErrorsComeInTheirOrder) {
  // The cases fix the order of errors. A request that is not an object gets invalidParameter. A
  // missing moduleName gets nameNotFound before the user is looked at. A name of the wrong case or
  // type gets invalidName, also ahead of a bad user. A bad user in the request gets
  // invalidParameter before sub-group names are checked. A sub-group name of the wrong case or
  // type gets invalidName. A bad user argument is refused even when the request has no userName.
  const std::vector<ErrorCase> cases{
      {"an array", json::array({{{"moduleName", "System"}}}), "", ScanGroupError::invalidParameter},
      {"a string", "System", "", ScanGroupError::invalidParameter},
      {"no name", json::object(), "", ScanGroupError::nameNotFound},
      {"no name, bad user", {{"userName", "../bob"}}, "", ScanGroupError::nameNotFound},
      {"lower case name", {{"moduleName", "system"}}, "", ScanGroupError::invalidName},
      {"number as name", {{"moduleName", 3}}, "", ScanGroupError::invalidName},
      {"case name", {{"moduleName", "archive"}}, "", ScanGroupError::invalidName},
      {"bad name, bad user",
       {{"moduleName", "Bogus"}, {"userName", "a/b"}},
       "",
       ScanGroupError::invalidName},
      {"bad user, bad sub-group",
       {{"moduleName", "System"}, {"userName", ".."}, {"submodules", {{{"submoduleName", "x"}}}}},
       "",
       ScanGroupError::invalidParameter},
      {"unknown sub-group",
       {{"moduleName", "Leftovers"},
        {"submodules", {{{"submoduleName", "Trash Bin"}}, {{"submoduleName", "trash bin"}}}}},
       "",
       ScanGroupError::invalidName},
      {"number as sub-group name",
       {{"moduleName", "Leftovers"}, {"submodules", {{{"submoduleName", 9}}}}},
       "",
       ScanGroupError::invalidName},
      {"bad user argument",
       {{"moduleName", "Leftovers"}},
       "../bob",
       ScanGroupError::invalidParameter},
  };
  for (const ErrorCase& each : cases) {
    const auto group = ScanGroup::make(each.input, each.user);
    ASSERT_FALSE(group.has_value()) << each.what;
    EXPECT_EQ(group.error(), each.expected) << each.what;
  }
}

TEST_F(ScanGroupRequestTest, UserNamesThatLeaveTheUsersFolderAreRefused) {
  const auto log = captureLog();
  for (const std::string& user :
       std::vector<std::string>{"a/b", ".", "..", std::string("al\0ice", 6), "/"}) {
    const auto group = ScanGroup::make({{"moduleName", "Leftovers"}, {"userName", user}}, "");
    ASSERT_FALSE(group.has_value()) << user;
    EXPECT_EQ(group.error(), ScanGroupError::invalidParameter) << user;
  }
  EXPECT_EQ(log->count("Group refused, not an account name: "), 5U);
}

TEST_F(ScanGroupRequestTest, TheRequestsUserNameReplacesTheArgument) {
  // The purge handler passes the purge's user; a group's own user name wins, and a bad
  // argument is no reason to refuse a group that names a good user.
  const auto own = ScanGroup::make({{"moduleName", "Leftovers"}, {"userName", "alice"}}, "../x");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ((*own)->user, "alice");

  // A userName that is not a string is ignored, and the argument is used instead.
  const auto argument = ScanGroup::make({{"moduleName", "Leftovers"}, {"userName", 7}}, "bob");
  ASSERT_TRUE(argument.has_value());
  EXPECT_EQ((*argument)->user, "bob");
}

TEST_F(ScanGroupRequestTest, ListedSubGroupsAreBuiltForTheGroupsUserAndPath) {
  sandbox_.addUser("alice");
  const std::string pictures = sandbox_.path("Users/alice/Pictures");
  // The sub-group entry without a submoduleName is skipped. The rest are built with the group's
  // user and path, and each has a cleaner because the user exists in the sandbox.
  const auto group = ScanGroup::make({{"moduleName", "Leftovers"},
                                      {"userName", "alice"},
                                      {"path", pictures},
                                      {"submodules",
                                       {{{"submoduleName", "Trash Bin"}},
                                        {{"sections", {"skipped: no name"}}},
                                        {{"submoduleName", "Temporary files"}}}}},
                                     "");
  ASSERT_TRUE(group.has_value());
  const auto& subgroups = (*group)->subgroups;
  EXPECT_EQ(namesOf(subgroups), (std::vector<Sub>{Sub::trashBin, Sub::temporaryFiles}));
  for (const auto& subgroup : subgroups) {
    EXPECT_EQ(subgroup->userName, "alice");
    EXPECT_EQ(subgroup->path, pictures);
    EXPECT_TRUE(subgroup->hasSanitizer());
  }
}

// A request for a user or a folder that is not there is answered as one that found nothing,
// but the log says why, in one line. A user is there with an account or a home folder.
TEST_F(ScanGroupRequestTest, AUserOrFolderThatIsNotThereIsLoggedOnce) {
  auto accounts = std::make_shared<FakeAccounts>();
  // The test user has a home folder only; this second user has an account only. Either one counts
  // as present.
  accounts->addUser({"bob", 1002, 1002});
  platform_.setAccounts(accounts);
  sandbox_.addUser("alice");
  sandbox_.writeFile("Users/alice/notes.txt", "x");
  const std::string pictures = sandbox_.path("Users/alice/Pictures");
  const std::string missing = sandbox_.path("Users/alice/Missing");
  const std::string file = sandbox_.path("Users/alice/notes.txt");
  const struct {
    const char* what;
    json input;
    std::string line; // "" for none
  } cases[] = {
      {"a user with a home folder", {{"moduleName", "Leftovers"}, {"userName", "alice"}}, ""},
      {"a user with an account", {{"moduleName", "Leftovers"}, {"userName", "bob"}}, ""},
      {"no user, no path", {{"moduleName", "System"}}, ""},
      {"an unknown user",
       {{"moduleName", "Leftovers"}, {"userName", "zed"}},
       "Wrong request for Leftovers: no such user " + quotedDebugString("zed")},
      {"a folder", {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", pictures}}, ""},
      {"a relative path",
       {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", "Pictures"}},
       "Wrong request for Duplicates: no such folder " + quotedDebugString("Pictures")},
      {"a path to nothing",
       {{"moduleName", "BigFiles"}, {"userName", "alice"}, {"path", missing}},
       "Wrong request for BigFiles: no such folder " + quotedDebugString(missing)},
      {"a path to a file",
       {{"moduleName", "BigFiles"}, {"userName", "alice"}, {"path", file}},
       "Wrong request for BigFiles: no such folder " + quotedDebugString(file)},
      {"an empty path, which names none",
       {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", ""}},
       ""},
      {"both",
       {{"moduleName", "Duplicates"}, {"userName", "zed"}, {"path", "Pictures"}},
       "Wrong request for Duplicates: no such user " + quotedDebugString("zed") +
           ", no such folder " + quotedDebugString("Pictures")},
  };
  // The Pictures folder is created before any request runs, so the "a folder" case sees it exist.
  sandbox_.makeDirectories("Users/alice/Pictures");
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    // The log is captured afresh for each case, so the count below covers one request.
    const auto log = captureLog();

    const auto group = ScanGroup::make(each.input, "");

    ASSERT_TRUE(group.has_value());
    // At most one line per request; in the "both" case both problems share that line. An empty
    // path names no folder and logs nothing, while a relative path counts as a missing folder.
    EXPECT_EQ(log->count("Wrong request for "), each.line.empty() ? 0U : 1U);
    if (!each.line.empty()) {
      EXPECT_TRUE(log->contains(each.line));
    }
  }
}

TEST_F(ScanGroupRequestTest, SubmodulesThatAreNoArrayOfObjectsBuildNothing) {
  // An array holding one good object and a string still builds no sub-groups, rather than the good
  // one alone. The group itself is still built.
  for (const json& submodules : {json::array({{{"submoduleName", "Trash Bin"}}, "Temporary files"}),
                                 json::array(), json("Trash Bin"), json(nullptr)}) {
    const auto group =
        ScanGroup::make({{"moduleName", "Leftovers"}, {"submodules", submodules}}, "alice");
    ASSERT_TRUE(group.has_value()) << submodules.dump();
    EXPECT_TRUE((*group)->subgroups.empty()) << submodules.dump();
  }
}

TEST_F(ScanGroupRequestTest, ExcludedLanguagesAreTheLanguageCodesOfTheLocales) {
  // A locale's code is its part before the first "-"; entries whose code is empty, such as "-x" or
  // "", are dropped. Repeats are kept, as in "fr", "fr". Any non-string element, or a value that
  // is not an array, gives an empty list.
  const std::vector<std::pair<json, std::vector<std::string>>> cases{
      {json::array({"de-CH", "fr", "-x", ""}), {"de", "fr"}},
      {json::array({"fr", "fr-FR", "pt-BR-x"}), {"fr", "fr", "pt"}},
      {json::array({"de-CH", 3}), {}},
      {json::array({"de-CH", nullptr}), {}},
      {json("de-CH"), {}},
      {json::array(), {}},
      {json::object({{"de", "CH"}}), {}},
  };
  for (const auto& [locales, codes] : cases) {
    const auto group =
        ScanGroup::make({{"moduleName", "System"}, {"excludeLanguages", locales}}, "");
    ASSERT_TRUE(group.has_value()) << locales.dump();
    EXPECT_EQ((*group)->excludeLanguages, codes) << locales.dump();
  }
  const auto without = ScanGroup::make({{"moduleName", "System"}}, "");
  ASSERT_TRUE(without.has_value());
  EXPECT_TRUE((*without)->excludeLanguages.empty());
}

TEST_F(ScanGroupRequestTest, OtherKeysAndValuesOfOtherTypesAreIgnored) {
  // A boolean userName and a numeric path are read as absent, and an unknown key is skipped
  // without error.
  const auto group = ScanGroup::make(
      {{"moduleName", "Duplicates"}, {"userName", false}, {"path", 12}, {"unknown", "x"}}, "");
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ((*group)->name, ScanGroupName::duplicates);
  EXPECT_EQ((*group)->user, "");
  EXPECT_EQ((*group)->path, "");
  EXPECT_TRUE((*group)->subgroups.empty());
}

class RequestPathTest : public ScanTest {
protected:
  RequestPathTest() { sandbox_.addUser("alice"); }

  // Makes a request with only a path and no user, and returns the path the group keeps.
  std::string pathOf(const std::string& given) {
    const auto group = ScanGroup::make({{"moduleName", "Duplicates"}, {"path", given}}, "");
    EXPECT_TRUE(group.has_value()) << given;
    return group ? (*group)->path : "";
  }
};

TEST_F(RequestPathTest, WhatExistsIsMadeCanonicalAndTheRestFollows) {
  const std::string alice = sandbox_.path("Users/alice");
  sandbox_.writeFile("Users/alice/notes.txt", "x");
  sandbox_.makeSymlink(alice + "/notes.txt", "Users/alice/to-notes");
  sandbox_.makeSymlink(alice + "/nowhere", "Users/alice/dangling");
  // The existing leading part is resolved through links, "." and "..", and doubled slashes. The
  // rest is appended after normalizing. A part past a file, a link to nothing, a relative path and
  // the empty path are kept as given, apart from that normalizing.
  const std::vector<std::pair<std::string, std::string>> cases{
      {alice + "/Pictures", alice + "/Pictures"},
      {alice + "//Pictures/./", alice + "/Pictures"},
      {alice + "/Library/../Pictures", alice + "/Pictures"},
      // tmp is the system's own link to private/tmp.
      {sandbox_.path("tmp"), sandbox_.path("private/tmp")},
      {sandbox_.path("tmp/missing/./deeper"), sandbox_.path("private/tmp/missing/deeper")},
      {alice + "/notes.txt", alice + "/notes.txt"},
      {alice + "/notes.txt/inside", alice + "/notes.txt/inside"},
      {"Pictures", "Pictures"},
      {"", ""},
      // A link to a file with more after it, and a link to nothing.
      {alice + "/to-notes/inside", alice + "/notes.txt/inside"},
      {alice + "/dangling/deeper", alice + "/dangling/deeper"},
  };
  for (const auto& [given, canonical] : cases) {
    EXPECT_EQ(pathOf(given), canonical) << given;
  }
}

TEST_F(RequestPathTest, APathThatCannotBeMadeCanonicalIsRefused) {
  const auto log = captureLog();
  sandbox_.addUser("bob");
  // A link in alice's home to bob's: alice could have made it, so it is not followed.
  sandbox_.makeSymlink(sandbox_.path("Users/bob"), "Users/alice/bobs");
  ASSERT_EQ(lchown(sandbox_.path("Users/alice/bobs").c_str(), 501, 20), 0);

  // The first path goes through the link; the second climbs out of the home through a missing
  // folder and "..". Both are refused with invalidParameter and one line each.
  for (const std::string& given : {sandbox_.path("Users/alice/bobs/Pictures"),
                                   sandbox_.path("Users/alice/missing/../../bob/Pictures")}) {
    const auto group = ScanGroup::make({{"moduleName", "Duplicates"}, {"path", given}}, "");
    ASSERT_FALSE(group.has_value()) << given;
    EXPECT_EQ(group.error(), ScanGroupError::invalidParameter) << given;
  }
  EXPECT_EQ(log->count("Group refused, the path cannot be made canonical: "), 2U);
}

// What exists of a path is found with a fixed number of resolutions, however many components
// follow: no resolution per leading part.
TEST_F(RequestPathTest, ALongPathIsResolvedAFewTimesOnly) {
  std::string given = sandbox_.path("Users/alice/Pictures");
  sandbox_.makeDirectories("Users/alice/Pictures");
  // Appends "/x" components below an existing folder until the path passes 4000 bytes.
  while (given.size() < 4000) {
    given += "/x";
  }
  const int before = fileSystem_->resolutions();

  EXPECT_EQ(pathOf(given), given);

  // However many components follow, at most 3 resolutions are counted by the fake file system.
  EXPECT_LE(fileSystem_->resolutions() - before, 3);
}

// The platform's limit: 4096 bytes pass, one more is refused before any resolution, with a
// line that gives the length.
TEST_F(RequestPathTest, APathLongerThanThePlatformAllowsIsRefusedBeforeAnyWork) {
  const auto log = captureLog();
  for (const std::size_t length : {std::size_t{4096}, std::size_t{4097}, std::size_t{100'000}}) {
    std::string given = sandbox_.path("Users/alice");
    // Stopping while two more bytes still fit keeps every "/x" inside the limit. The padding with
    // 'x' then makes the size exactly length: 4096 is accepted, while 4097 and 100000 are refused.
    while (given.size() + 2 <= length) {
      given += "/x";
    }
    given.append(length - given.size(), 'x');
    const int before = fileSystem_->resolutions();

    const auto group = ScanGroup::make({{"moduleName", "Duplicates"}, {"path", given}}, "");

    EXPECT_EQ(group.has_value(), length <= 4096) << length;
    // For a refused length the resolution count must not change, so the length check comes before
    // any file-system work.
    EXPECT_EQ(fileSystem_->resolutions() == before, length > 4096) << length;
  }
  EXPECT_TRUE(log->contains("Group refused, the path is 4097 bytes long, more than 4096"));
  EXPECT_TRUE(log->contains("Group refused, the path is 100000 bytes long, more than 4096"));
}

} // namespace
} // namespace lmr::test
