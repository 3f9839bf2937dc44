#include "daemon/CleaningRequestScope.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace lmr {
namespace {

// The refusal, or "allowed".
std::string outcome(const std::expected<void, std::string>& inScope) {
  return inScope ? std::string("allowed") : inScope.error();
}

using nlohmann::json;

// alice's home is "/r/Users/alice"; the resolver knows a few existing paths, one of them a link
// out of the home folder.
class CleaningRequestScopeTest : public ::testing::Test {
protected:
  CleaningRequestScopeTest() {
    alice.uid = 501;
    alice.accountName = "alice";
    alice.homeFolder = "/r/Users/alice";
  }

  const std::map<std::string, std::string> existing = {
      {"/r/Users/alice", "/r/Users/alice"},   {"/r/Users/alice/Music", "/r/Users/alice/Music"},
      {"/r/Users/alice/link-to-etc", "/etc"}, {"/r/Users/alice/../bob", "/r/Users/bob"},
      {"/r/Users/alicex", "/r/Users/alicex"},
  };
  const PathResolver resolve = [this](const std::string& path) -> std::optional<std::string> {
    const auto found = existing.find(path);
    return found == existing.end() ? std::nullopt : std::optional(found->second);
  };
  PeerIdentity alice;
};

struct ModuleCase {
  const char* label;
  json module;
  bool allowed;
};

json subGroups(std::initializer_list<const char*> names) {
  json list = json::array();
  for (const char* name : names) {
    list.push_back({{"submoduleName", name}});
  }
  return list;
}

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
      {"a link out of the home",
       {{"moduleName", "Duplicates"},
        {"userName", "alice"},
        {"path", "/r/Users/alice/link-to-etc"}},
       false},
      {"a neighbour whose name starts alike",
       {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", "/r/Users/alicex"}},
       false},
      {"dot-dot out of the home",
       {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", "/r/Users/alice/../bob"}},
       false},
      {"a relative path",
       {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", "Music"}},
       false},
      {"a path that does not exist",
       {{"moduleName", "Duplicates"}, {"userName", "alice"}, {"path", "/r/Users/alice/gone"}},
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
  for (const ModuleCase& each : cases) {
    const json request = {{"method", "scan"}, {"parameters", each.module}};
    const auto inside = scanOutsideOwnAccount(request, alice, resolve);
    EXPECT_EQ(inside.has_value(), each.allowed)
        << each.label << ": " << (inside ? std::string("allowed") : inside.error());
  }
}

TEST_F(CleaningRequestScopeTest, AScanWithoutAParametersDictionaryIsRefused) {
  EXPECT_FALSE(scanOutsideOwnAccount(json{{"method", "scan"}}, alice, resolve));
  EXPECT_FALSE(scanOutsideOwnAccount(json{{"method", "scan"}, {"parameters", json::array()}}, alice,
                                     resolve));
}

TEST_F(CleaningRequestScopeTest, APeerWithoutAnAccountActsForNoOne) {
  PeerIdentity stranger;
  stranger.uid = 4242;
  const json request = {{"method", "scan"},
                        {"parameters", {{"moduleName", "Threats"}, {"userName", "4242"}}}};

  const auto refusal = scanOutsideOwnAccount(request, stranger, resolve);

  ASSERT_FALSE(refusal.has_value());
  EXPECT_EQ(refusal.error(), "the peer's uid has no account");
}

struct PurgeCase {
  const char* label;
  json parameters;
  bool allowed;
};

TEST_F(CleaningRequestScopeTest, APurgeMayOnlyCleanThePeersOwnFolders) {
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
    const auto inside = purgeOutsideOwnAccount(request, alice, resolve);
    EXPECT_EQ(inside.has_value(), each.allowed)
        << each.label << ": " << (inside ? std::string("allowed") : inside.error());
  }
}

// The check resolves paths on the real file system, which reads a path only up to its first NUL:
// "<home>\u0000/../../bob" must not be judged as "<home>". A user name holding NUL is refused
// too, without its bytes in the reason. A path longer than the platform's limit is refused
// before it is resolved, without its bytes in the reason.
TEST(CleaningRequestScopeNulTest, PathsAndUserNamesHoldingNulAreRefused) {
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
    const auto scanRefusal = scanOutsideOwnAccount(
        json{{"method", "scan"}, {"parameters", parameters}}, alice, canonicalHostPath);
    EXPECT_EQ(outcome(scanRefusal), each.reason) << each.label;
    const auto purgeRefusal = purgeOutsideOwnAccount(
        json{{"method", "purge"},
             {"parameters", {{"userName", "alice"}, {"modules", json::array({parameters})}}}},
        alice, canonicalHostPath);
    EXPECT_EQ(outcome(purgeRefusal), each.reason) << each.label;
  }
  // A purge's own user name is the fallback of its modules.
  const json fallback = json::parse(R"({"userName": "alice\u0000", "modules": [
      {"moduleName": "Leftovers", "submodules": [{"submoduleName": "Trash Bin"}]}]})");
  EXPECT_EQ(outcome(purgeOutsideOwnAccount(json{{"method", "purge"}, {"parameters", fallback}},
                                           alice, canonicalHostPath)),
            "its user name holds a NUL byte");
}

TEST(CanonicalHostPathTest, FollowsLinksAndDotsAndGivesNoneForMissingPaths) {
  const test::TempDir folder;
  folder.makeDirectories("real/inside");
  folder.makeSymlink(folder.path("real"), "link");
  const std::optional<std::string> base = canonicalHostPath(folder.path());
  ASSERT_TRUE(base.has_value());

  EXPECT_EQ(canonicalHostPath(folder.path("link/inside")), *base + "/real/inside");
  EXPECT_EQ(canonicalHostPath(folder.path("real/inside/../inside/.")), *base + "/real/inside");
  EXPECT_FALSE(canonicalHostPath(folder.path("link/missing")).has_value());
}

} // namespace
} // namespace lmr
