/*
 * Exercises the daemon's request-scope checks against a peer's PeerIdentity. scanOutsideOwnAccount
 * judges one "scan" request and purgeOutsideOwnAccount judges one "purge" request, while
 * pathReachedFromHome checks a path against a real file tree. Each returns an empty expected on
 * success or a refusal reason string. Table-driven cases build JSON requests with a "method" and a
 * "parameters" dictionary and mostly compare only the verdict; the NUL test compares exact
 * reasons. The first tests use a home that does not exist, so their paths are judged as text, and
 * the later tests build real folders and links under a temporary or sandbox root.
 */
#include "daemon/CleaningRequestScope.h"

#include "support/SandboxTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace lmr {
namespace {

// The refusal, or "allowed".
std::string outcome(const std::expected<void, std::string>& inScope) {
  // Success is collapsed into the word "allowed", so a single string comparison covers both
  // outcomes; a refusal yields its reason text.
  return inScope ? std::string("allowed") : inScope.error();
}

using nlohmann::json;

// alice's home is "/r/Users/alice", which does not exist: the rule reads paths as written.
class CleaningRequestScopeTest : public ::testing::Test {
protected:
  CleaningRequestScopeTest() {
    alice.uid = 501;
    alice.accountName = "alice";
    // This home is never created, so cases below succeed or fail on this exact spelling;
    // "/r/Users/alicex" shares its prefix and must still count as outside.
    alice.homeFolder = "/r/Users/alice";
  }

  PeerIdentity alice;
};

// One scan's parameters dictionary with the verdict it must get; the label names the case in
// failure messages.
struct ModuleCase {
  const char* label;
  json module;
  bool allowed;
};

// Builds the "submodules" list the checks read: each name becomes a dictionary {"submoduleName":
// name}, in the given order.
json subGroups(std::initializer_list<const char*> names) {
  json list = json::array();
  for (const char* name : names) {
    list.push_back({{"submoduleName", name}});
  }
  return list;
}

// A group with no "submodules" falls back to its built-in sub-groups, and for Leftovers and System
// those reach shared folders, so they are refused. Naming only home sub-groups lets them pass. A
// path is normalised before it is judged: "/r/Users/bob/../alice//Music/./" becomes
// "/r/Users/alice/Music" and passes, and ".." above the root stays at the root. A path outside the
// home is refused even on a group whose sub-groups do not search it. A list holding a
// non-dictionary is ignored as a whole, so the built-ins apply again.
TEST_F(CleaningRequestScopeTest, AScanMayOnlyWorkInsideThePeersOwnHome) {
  const ModuleCase cases[] = {
      {"own caches and Trash",
       {{"moduleName", "Leftovers"},
        {"userName", "alice"},
        {"submodules", subGroups({"Trash Bin", "User cache files"})}},
       true},
      {"built-in Leftovers take the shared temporary folder",
       {{"moduleName", "Leftovers"}, {"userName", "alice"}},
       false},
      {"built-in System takes system caches",
       {{"moduleName", "System"}, {"userName", "alice"}},
       false},
      {"System limited to own logs and caches",
       {{"moduleName", "System"},
        {"userName", "alice"},
        {"submodules", subGroups({"User log files", "User cache files"})}},
       true},
      {"another user", {{"moduleName", "Leftovers"}, {"userName", "bob"}}, false},
      {"no user named",
       {{"moduleName", "Leftovers"}, {"submodules", subGroups({"Trash Bin"})}},
       false},
      {"duplicates in own folder",
       {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", "/r/Users/alice/Music"}},
       true},
      {"big files in the home itself",
       {{"moduleName", "BigFiles"}, {"userName", "alice"}, {"path", "/r/Users/alice"}},
       true},
      {"duplicates without a path", {{"moduleName", "Duplicates"}, {"userName", "alice"}}, false},
      {"a neighbour whose name starts alike",
       {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", "/r/Users/alicex"}},
       false},
      {"dot-dot out of the home",
       {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", "/r/Users/alice/../bob"}},
       false},
      {"a relative path",
       {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", "Music"}},
       false},
      {"dot-dot that stays inside, with repeated slashes",
       {{"moduleName", "Duplicates"},
        {"userName", "alice"},
        {"path", "/r/Users/bob/../alice//Music/./"}},
       true},
      {"dot-dot above the root",
       {{"moduleName", "Duplicates"},
        {"userName", "alice"},
        {"path", "/../../r/Users/alice/Music"}},
       true},
      {"dot-dot from the home's own folder",
       {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", "/r/Users/alice/.."}},
       false},
      {"a path outside the home on a group that does not search it",
       {{"moduleName", "Leftovers"},
        {"userName", "alice"},
        {"path", "/r/Users/alicex"},
        {"submodules", subGroups({"Trash Bin"})}},
       false},
      {"memory", {{"moduleName", "Memory"}, {"userName", "alice"}}, false},
      {"applications", {{"moduleName", "Applications"}, {"userName", "alice"}}, false},
      {"localisations",
       {{"moduleName", "System"},
        {"userName", "alice"},
        {"submodules", subGroups({"Applications localizations"})}},
       false},
      {"a group without built-in sub-groups",
       {{"moduleName", "Threats"}, {"userName", "alice"}},
       true},
      {"a group name in other letter case",
       {{"moduleName", "system"}, {"userName", "alice"}},
       false},
      {"an unknown sub-group name",
       {{"moduleName", "System"}, {"userName", "alice"}, {"submodules", subGroups({"Caches"})}},
       false},
      {"elements without a name fall back to the built-in sub-groups",
       {{"moduleName", "Duplicates"},
        {"userName", "alice"},
        {"path", "/r/Users/alice/Music"},
        {"submodules", json::array({json::object()})}},
       true},
      {"a list that is not all dictionaries falls back to the built-in sub-groups",
       {{"moduleName", "Leftovers"},
        {"userName", "alice"},
        {"submodules", json::array({{{"submoduleName", "Trash Bin"}}, "Trash Bin"})}},
       false},
  };
  // Each module becomes the parameters of a "scan" request; the failure message carries the label
  // and the refusal reason.
  for (const ModuleCase& each : cases) {
    const json request = {{"method", "scan"}, {"parameters", each.module}};
    const auto inside = scanOutsideOwnAccount(request, alice);
    EXPECT_EQ(inside.has_value(), each.allowed)
        << each.label << ": " << (inside ? std::string("allowed") : inside.error());
  }
}

// Missing parameters, or parameters that are an array rather than a dictionary, are refused rather
// than read as empty.
TEST_F(CleaningRequestScopeTest, AScanWithoutAParametersDictionaryIsRefused) {
  EXPECT_FALSE(scanOutsideOwnAccount(json{{"method", "scan"}}, alice));
  EXPECT_FALSE(
      scanOutsideOwnAccount(json{{"method", "scan"}, {"parameters", json::array()}}, alice));
}

// This peer has a uid but no account name or home, so even a group that otherwise passes is
// refused, with this exact reason, though "userName" spells the uid.
TEST_F(CleaningRequestScopeTest, APeerWithoutAnAccountActsForNoOne) {
  PeerIdentity stranger;
  stranger.uid = 4242;
  const json request = {{"method", "scan"},
                        {"parameters", {{"moduleName", "Threats"}, {"userName", "4242"}}}};

  const auto refusal = scanOutsideOwnAccount(request, stranger);

  ASSERT_FALSE(refusal.has_value());
  EXPECT_EQ(refusal.error(), "the peer's uid has no account");
}

// One purge's parameters: a top-level "userName" and a "modules" array of scan-like dictionaries.
struct PurgeCase {
  const char* label;
  json parameters;
  bool allowed;
};

// A purge passes only if every module passes. A module's own "userName" wins over the purge's, so
// bob's purge of a module naming alice is allowed, and alice's purge of a module naming bob is
// not. An empty array allows; a non-array or a non-dictionary element refuses.
TEST_F(CleaningRequestScopeTest, APurgeMayOnlyCleanThePeersOwnFolders) {
  // This module names no user, so it is judged as the purge's "userName".
  const json trash = {{"moduleName", "Leftovers"}, {"submodules", subGroups({"Trash Bin"})}};
  json trashOfBob = trash;
  trashOfBob["userName"] = "bob";
  json trashOfAlice = trash;
  trashOfAlice["userName"] = "alice";
  const PurgeCase cases[] = {
      {"own Trash", {{"userName", "alice"}, {"modules", json::array({trash})}}, true},
      {"no modules", {{"userName", "alice"}, {"modules", json::array()}}, true},
      {"another user's Trash", {{"userName", "bob"}, {"modules", json::array({trash})}}, false},
      {"a module naming another user",
       {{"userName", "alice"}, {"modules", json::array({trashOfBob})}},
       false},
      {"a module naming the peer wins over the purge's user",
       {{"userName", "bob"}, {"modules", json::array({trashOfAlice})}},
       true},
      {"one module out of bounds among good ones",
       {{"userName", "alice"}, {"modules", json::array({trash, {{"moduleName", "Memory"}}})}},
       false},
      {"a module that is no dictionary",
       {{"userName", "alice"}, {"modules", json::array({"Leftovers"})}},
       false},
      {"no modules array", {{"userName", "alice"}, {"modules", "Leftovers"}}, false},
  };
  for (const PurgeCase& each : cases) {
    const json request = {{"method", "purge"}, {"parameters", each.parameters}};
    const auto inside = purgeOutsideOwnAccount(request, alice);
    EXPECT_EQ(inside.has_value(), each.allowed)
        << each.label << ": " << (inside ? std::string("allowed") : inside.error());
  }
}

// The file system reads a path only up to its first NUL: "<home>\u0000/../../bob" must not be
// judged as "<home>". A user name holding NUL is refused too, without its bytes in the reason. A
// path longer than the platform's limit is refused before it is judged, without its bytes in the
// reason.
TEST(CleaningRequestScopeNulTest, PathsAndUserNamesHoldingNulAreRefused) {
  // Unlike the fixture, the home here is a real absolute folder, so the path cases are measured
  // against its actual length.
  const test::TempDir root;
  root.makeDirectories("Users/alice");
  root.makeDirectories("Users/bob");
  PeerIdentity alice;
  alice.uid = 501;
  alice.accountName = "alice";
  alice.homeFolder = root.path("Users/alice");
  const std::string home = *alice.homeFolder;
  struct NulCase {
    const char* label;
    std::string scanParameters;
    std::string reason;
  };
  // The 4097-byte path is home + "/" + (4096 - home.size()) letters, which is home.size() + 1 +
  // 4096 - home.size() = 4097 bytes, one over the 4096 limit.
  const NulCase cases[] = {
      {"a path cut at the NUL",
       R"({"moduleName": "Duplicates", "userName": "alice", "path": ")" + home +
           R"(\u0000/../bob"})",
       "its path holds a NUL byte"},
      {"a user name cut at the NUL",
       R"({"moduleName": "Leftovers", "userName": "alice\u0000x", "submodules": [{"submoduleName": "Trash Bin"}]})",
       "its user name holds a NUL byte"},
      {"a path of 4097 bytes",
       R"({"moduleName": "Duplicates", "userName": "alice", "path": ")" + home + "/" +
           std::string(4096 - home.size(), 'a') + R"("})",
       "its path is longer than 4096 bytes"},
  };
  for (const NulCase& each : cases) {
    const json parameters = json::parse(each.scanParameters);
    const auto scanRefusal =
        scanOutsideOwnAccount(json{{"method", "scan"}, {"parameters", parameters}}, alice);
    EXPECT_EQ(outcome(scanRefusal), each.reason) << each.label;
    const auto purgeRefusal = purgeOutsideOwnAccount(
        json{{"method", "purge"},
             {"parameters", {{"userName", "alice"}, {"modules", json::array({parameters})}}}},
        alice);
    EXPECT_EQ(outcome(purgeRefusal), each.reason) << each.label;
  }
  // A purge's own user name is the fallback of its modules.
  const json fallback = json::parse(R"({"userName": "alice\u0000", "modules": [
      {"moduleName": "Leftovers", "submodules": [{"submoduleName": "Trash Bin"}]}]})");
  EXPECT_EQ(
      outcome(purgeOutsideOwnAccount(json{{"method", "purge"}, {"parameters", fallback}}, alice)),
      "its user name holds a NUL byte");
}

// When the work comes to it, an untrusted peer's path must be reached from the home as written
// without passing any link, though the link lead back inside the home, and must exist.
class PathReachedFromHomeTest : public test::SandboxTest {
protected:
  // alice's sandbox home holds Music/old and three links: to-music points to home/Music, to-users
  // points to the Users folder above the home, and Music/latest points to Music/old. Each link
  // leads to a folder that really exists.
  PathReachedFromHomeTest() {
    alice.uid = 501;
    alice.accountName = "alice";
    alice.homeFolder = sandbox_.path(sandbox_.addUser("alice"));
    sandbox_.makeDirectories("Users/alice/Music/old");
    sandbox_.makeSymlink(*alice.homeFolder + "/Music", "Users/alice/to-music");
    sandbox_.makeSymlink(sandbox_.path("Users"), "Users/alice/to-users");
    sandbox_.makeSymlink(*alice.homeFolder + "/Music/old", "Users/alice/Music/latest");
  }

  PeerIdentity alice;
};

// Plain descents, repeated slashes and "." components reach their folder. Every path that crosses
// a link fails, even when the link leads back inside the home. A missing entry fails too, and
// "/../bob" is refused as outside without being walked.
TEST_F(PathReachedFromHomeTest, OnlyPathsWithoutLinksBelowTheHomeAreReached) {
  struct Case {
    const char* below;
    std::string outcome;
  };
  // The system's text for ELOOP, the error a walk that refuses to follow a link reports.
  const std::string loop = "Too many levels of symbolic links";
  const Case cases[] = {
      {"", "allowed"},
      {"/Music/old", "allowed"},
      {"//Music/./old/", "allowed"},
      {"/to-music/old", loop},
      {"/to-users/alice/Music", loop},
      {"/Music/latest", loop},
      {"/Music/gone", "No such file or directory"},
      {"/../bob", "outside"},
  };
  for (const Case& each : cases) {
    const std::string path = *alice.homeFolder + each.below;
    const auto reached = pathReachedFromHome(json{{"path", path}}, alice);
    const std::string got = outcome(reached);
    if (each.outcome == "allowed") {
      EXPECT_EQ(got, "allowed") << each.below;
    } else {
      // Refusals carry more than the system's text, so only a substring is required.
      EXPECT_NE(got.find(each.outcome), std::string::npos) << each.below << ": " << got;
    }
  }
  // A request without "path" has nothing to walk and passes.
  EXPECT_TRUE(pathReachedFromHome(json{{"moduleName", "Leftovers"}}, alice)) << "no path";
}
} // namespace
} // namespace lmr
