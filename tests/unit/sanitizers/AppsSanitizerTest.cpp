/*
 * Tests of the applications cleaner: its scan of the shared and the user's Applications folders,
 * the attribution of leftover files through the leftovers list in the test's own bundle, and its
 * purge. Each scan test lays out bundles and files in the sandbox, calls apps with an optional
 * work item and reads the result through byName, which keys applications by name and turns their
 * URLs into paths below the sandbox root. Purge tests first scan with a plain cleaner, then hand
 * the found set to a cleaner made by purger, and check the freed bytes, the items handed back and
 * what is left on disk.
 */
#include "sanitizers/AppsSanitizer.h"

#include "AppsFixture.h"
#include "dispatch/WorkItem.h"

#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace lmr::test {
namespace {

// Helpers that read a scan's result by application name and build a cleaner that is ready to
// purge.
class AppsSanitizerTest : public AppsTest {
protected:
  // Name -> (bytes, the items below the root that belong to it).
  std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>>
  byName(const ApplicationSet& applications) const {
    // Ordered by name, so a failing comparison prints the applications in a stable order.
    std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>> result;
    for (const auto& application : applications) {
      // An application without a name lands under the empty key; two applications of one name
      // share an entry, where the later one's size replaces the earlier one's and their items are
      // appended.
      auto& [bytes, items] = result[application->name.value_or("")];
      bytes = application->size;
      for (const URL& url : application->urls) {
        // Relative to the sandbox root as a folder URL; a URL outside the root keeps its full path
        // instead.
        items.push_back(
            url.pathRelativeTo(URL::fileURL(sandbox_.path(), true)).value_or(url.path()));
      }
    }
    return result;
  }

  // The first application of that name in the set's iteration order, or null when no application
  // has it.
  std::shared_ptr<Application> named(const ApplicationSet& applications, const std::string& name) {
    for (const auto& application : applications) {
      if (application->name == name) {
        return application;
      }
    }
    return nullptr;
  }

  // Default preferences with only the Trash choice set; the purge test near the end shows that a
  // cleaner left without preferences removes nothing.
  static std::unique_ptr<AppsSanitizer> purger(bool toTrash) {
    auto sanitizer = std::make_unique<AppsSanitizer>("alice");
    sanitizer->preferences = LMRPreferences{};
    sanitizer->preferences->shouldMoveDeletedToTrash = toTrash;
    return sanitizer;
  }
};

// Left out: the com.apple bundle, the upper-case ".APP" extension, the hidden bundle and the
// bundle nested one folder deeper, so only Editor and Mine remain.
TEST_F(AppsSanitizerTest, FindsTheApplicationsOfBothFoldersButNotTheSystemOnes) {
  const auto log = captureLog();
  makeBundle("Applications/Editor.app", "com.example.editor", 100);
  makeBundle("Applications/Safari.app", "com.apple.Safari", 1000);
  makeBundle("Applications/Tool.APP", "com.example.tool", 1000);
  makeBundle("Applications/.Hidden.app", "com.example.hidden", 1000);
  makeBundle("Applications/Suite/Inner.app", "com.example.inner", 1000);
  makeBundle("Users/alice/Applications/Mine.app", "com.example.mine", 30);
  writeLeftoversList({});

  AppsSanitizer sanitizer("alice");
  // A null work item is never cancelled, so the scan runs to its end.
  const auto [total, found] = sanitizer.apps(nullptr);

  const auto applications = byName(found);
  ASSERT_EQ(applications.size(), 2u);
  // 100 bytes of executable plus the Info.plist, hence strictly more than 100.
  EXPECT_GT(applications.at("Editor").first, 100u); // the executable and the Info.plist
  EXPECT_EQ(applications.at("Mine").second,
            std::vector<std::string>{"Users/alice/Applications/Mine.app"});
  // The total is the sum of the sizes of the applications found.
  EXPECT_EQ(total, applications.at("Editor").first + applications.at("Mine").first);
  // The missing folders of both domains are logged, one line each.
  EXPECT_TRUE(
      log->contains("Error to read contents of dir, " + sandbox_.path("Applications/Utilities")));
  EXPECT_TRUE(log->contains("Error to read contents of dir, " +
                            sandbox_.path("Users/alice/Applications/Demos")));
  // The identifier was written as "com.apple.Safari" but is expected in lower case in the log.
  EXPECT_TRUE(log->contains("com.apple.safari"));
}

// When every bundle is a system one, the leftovers list is never opened, which the counting
// property list shows as zero reads.
TEST_F(AppsSanitizerTest, WithOnlySystemApplicationsTheListIsNotRead) {
  makeBundle("Applications/Safari.app", "com.apple.safari");
  writeLeftoversList({{"Safari", fragments({"com.apple.Safari"})}});
  AppsSanitizer sanitizer("alice");
  const auto [total, found] = sanitizer.apps(nullptr);
  EXPECT_EQ(total, 0u);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(propertyList_->readCount(leftoversListPath()), 0);
}

// Leftovers are files below the fourteen library folders whose paths contain a fragment of a
// listed, installed application, or, for an unlisted application, its name in any letter case.
TEST_F(AppsSanitizerTest, LeftoversAreAttributedByFragmentsThenByName) {
  // Bob's home holds a copy of Editor's preferences file, which must stay unattributed because "~"
  // stands for alice's home only.
  sandbox_.addUser("bob");
  makeBundle("Applications/Editor.app", "com.example.editor", 10);
  makeBundle("Applications/Sketch Pad.app", "com.example.sketch", 10);
  makeBundle("Applications/X.app", "com.example.x", 10);
  makeBundle("Applications/Viewer.app", "com.example.viewer", 10);
  makeBundle("Applications/Viewer2.app", "com.example.viewer2", 10);
  writeLeftoversList({
      {"Editor", fragments({"~/Library/Preferences/com.example.editor", "EditorShared"})},
      // A single string instead of an array: ignored, and Viewer is still no unknown name.
      {"Viewer", "<string>com.example.viewer</string>"},
      // Named in the list but not installed: what it matches is nobody's.
      {"Ghost", fragments({"Sketch Pad/ghost"})},
      // An empty fragment would match every path: it takes no part.
      {"Viewer2", fragments({""})},
      // Entries later in the list win: "Z..." comes after "Editor".
      {"Zeditor", fragments({"EditorShared/z"})},
  });
  struct Item {
    const char* path;
    std::uint64_t bytes;
    // Also the key into the applications map, so it must match an application's name exactly.
    const char* owner; // "" for nobody
  };
  const std::vector<Item> items{
      {"Users/alice/Library/Preferences/com.example.editor.plist", 5, "Editor"},
      {"Users/bob/Library/Preferences/com.example.editor.plist", 6, ""},
      {"Library/Application Support/EditorShared/data", 7, "Editor"},
      {"Library/Application Support/EditorShared/z/data", 8, ""},
      {"Library/Application Support/sketch pad/cache.db", 11, "Sketch Pad"},
      {"Users/alice/Library/Saved Application State/SKETCH PAD.savedState/w", 12, "Sketch Pad"},
      {"Library/Application Support/Sketch Pad/ghost/g", 13, ""},
      // "X" is one letter long: it would match nearly everything and takes no part.
      {"Library/Preferences/x.plist", 14, ""},
      {"Library/Preferences/com.example.viewer.plist", 15, ""},
      // Not one of the fourteen folders.
      {"Library/Caches/com.example.editor/c", 16, ""},
  };
  // Each file gets the byte size given, so the expected totals can be summed from the table.
  for (const Item& item : items) {
    sandbox_.writeFileOfSize(item.path, item.bytes);
  }

  AppsSanitizer sanitizer("alice");
  const auto [total, found] = sanitizer.apps(nullptr);
  const auto applications = byName(found);

  // Bytes of attributed files per owner, and a check that every attributed file is among its
  // owner's items.
  std::map<std::string, std::uint64_t> leftoverBytes;
  for (const Item& item : items) {
    if (*item.owner != '\0') {
      leftoverBytes[item.owner] += item.bytes;
      const auto& owned = applications.at(item.owner).second;
      EXPECT_NE(std::find(owned.begin(), owned.end(), item.path), owned.end()) << item.path;
    }
  }
  // The reverse check: no application holds an item that is not its bundle, a folder or a file the
  // table gives it.
  for (const auto& [name, value] : applications) {
    for (const std::string& path : value.second) {
      const bool listed = std::any_of(items.begin(), items.end(), [&](const Item& item) {
        return item.path == path && item.owner == name;
      });
      // The bundle, the folders above an attributed file, or an attributed file.
      EXPECT_TRUE(listed || path.ends_with(".app") || sandbox_.exists(path + "/")) << path;
    }
  }
  // A folder and its files are listed; only files add bytes.
  EXPECT_EQ(applications.at("Editor").second.front(), "Applications/Editor.app");
  const auto& editor = applications.at("Editor").second;
  EXPECT_NE(std::find(editor.begin(), editor.end(), "Library/Application Support/EditorShared"),
            editor.end());
  // Sketch Pad's two files by name, 11 + 12 = 23 bytes; the ghost file is Ghost's fragment and
  // counts for nobody.
  EXPECT_EQ(applications.at("Sketch Pad").first,
            Language::directorySize(sandbox_.folderURL("Applications/Sketch Pad.app")) + 23);
  // Editor gets 5 (alice's preferences) + 7 (EditorShared/data) = 12; bob's 6 and the 8 below
  // EditorShared/z are left out.
  EXPECT_EQ(applications.at("Editor").first,
            Language::directorySize(sandbox_.folderURL("Applications/Editor.app")) + 12);
  EXPECT_EQ(applications.at("X").second, std::vector<std::string>{"Applications/X.app"});
  EXPECT_EQ(applications.at("Viewer").second, std::vector<std::string>{"Applications/Viewer.app"});
  EXPECT_EQ(applications.at("Viewer2").second,
            std::vector<std::string>{"Applications/Viewer2.app"});
  // Installed applications with no entry in the list; Viewer and Viewer2 have entries, even if
  // those entries take no part.
  EXPECT_EQ(sanitizer.unknownAppList.size(), 2u); // Sketch Pad and X
}

// Without a leftovers list, even a name match attributes nothing: only the bundle is listed.
TEST_F(AppsSanitizerTest, WithoutAListNothingIsAttributed) {
  makeBundle("Applications/Sketch Pad.app", "com.example.sketch", 10);
  sandbox_.writeFileOfSize("Library/Application Support/Sketch Pad/cache.db", 11);
  AppsSanitizer sanitizer("alice");
  const auto applications = byName(sanitizer.apps(nullptr).found);
  EXPECT_EQ(applications.at("Sketch Pad").second,
            std::vector<std::string>{"Applications/Sketch Pad.app"});
}

// Each case spoils a fresh list in one way; the cleaner must then refuse it, leaving Editor with
// its bundle alone, and log one refusal.
TEST_F(AppsSanitizerTest, AListThatOthersCouldHaveWrittenIsNotRead) {
  makeBundle("Applications/Editor.app", "com.example.editor", 10);
  sandbox_.writeFileOfSize("Library/Preferences/com.example.editor.plist", 5);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
  };
  const std::vector<Case> cases{
      {"writable by others", [](const std::string& path) { ::chmod(path.c_str(), 0646); }},
      {"writable by a group other than root's",
       [](const std::string& path) {
         ::chmod(path.c_str(), 0664);
         // Group 4242 with group write; a failed ASSERT here returns from the lambda only, and the
         // case still runs.
         ASSERT_EQ(::chown(path.c_str(), 0, 4242), 0);
       }},
      {"owned by another user",
       [](const std::string& path) { ASSERT_EQ(::chown(path.c_str(), 4242, 0), 0); }},
      {"a link", [this](const std::string& path) {
         // The link target exists, so the list is refused for being a link and not for being
         // missing.
         sandbox_.writeFile("elsewhere.plist", "");
         ::unlink(path.c_str());
         ASSERT_EQ(::symlink(sandbox_.path("elsewhere.plist").c_str(), path.c_str()), 0);
       }}};
  const auto log = captureLog();
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    // Rewritten each round because the previous round removed it.
    writeLeftoversList({{"Editor", fragments({"com.example.editor"})}});
    each.spoil(leftoversListPath());
    AppsSanitizer sanitizer("alice");
    const auto applications = byName(sanitizer.apps(nullptr).found);
    EXPECT_EQ(applications.at("Editor").second.size(), 1u);
    ::unlink(leftoversListPath().c_str());
  }
  // Exactly one refusal line per case.
  EXPECT_EQ(log->count("Leftovers list " + leftoversListPath() + " not read: "), cases.size());
  // Root's own group may write it.
  writeLeftoversList({{"Editor", fragments({"com.example.editor"})}});
  ::chmod(leftoversListPath().c_str(), 0664);
  AppsSanitizer sanitizer("alice");
  EXPECT_EQ(byName(sanitizer.apps(nullptr).found).at("Editor").second.size(), 2u);
}

// A work item cancelled before the call makes the scan give a zero total and no applications.
TEST_F(AppsSanitizerTest, ACancelledScanGivesNothing) {
  makeBundle("Applications/Editor.app", "com.example.editor", 10);
  const auto item = dispatch::WorkItem::make([] {});
  item->cancel();
  AppsSanitizer sanitizer("alice");
  const auto [total, found] = sanitizer.apps(item);
  EXPECT_EQ(total, 0u);
  EXPECT_TRUE(found.empty());
}

// The loop runs once to the Trash and once for good; bundles and leftovers are rewritten each
// round because the previous round removed them.
TEST_F(AppsSanitizerTest, PurgeUninstallsToTheTrashOrForGood) {
  for (const bool toTrash : {true, false}) {
    SCOPED_TRACE(toTrash);
    makeBundle("Applications/Editor.app", "com.example.editor", 100);
    makeBundle("Users/alice/Applications/Editor.app", "com.example.editor", 50);
    makeBundle("Applications/Other.app", "com.example.other", 10);
    writeLeftoversList({{"Editor", fragments({"com.example.editor"})}});
    sandbox_.writeFileOfSize("Library/Preferences/com.example.editor.plist", 7);
    AppsSanitizer scanner("alice");
    const ApplicationSet found = scanner.apps(nullptr).found;
    std::uint64_t expected = 0;
    for (const auto& application : found) {
      // The expected bytes are the sizes of both Editor entries as the scan gave them, leftovers
      // included.
      expected += application->name == "Editor" ? application->size : 0;
    }
    const std::string trash = sandbox_.path("var/root/.Trash");
    // Emptied so that the second round's check for the Trash copy does not see the first round's.
    std::filesystem::remove_all(trash);

    const auto sanitizer = purger(toTrash);
    // "Nothing" names no application and is passed over; "Editor" takes both bundles of that name.
    const PurgeResult result =
        sanitizer->purge(SizeDictionary{{"Editor", 0}, {"Nothing", 0}}, Found(found), nullptr);

    // Both bundles of that name, the leftover once.
    EXPECT_EQ(result.freed, expected);
    EXPECT_EQ(result.purged.size(), 2u);
    EXPECT_FALSE(sandbox_.exists("Applications/Editor.app"));
    EXPECT_FALSE(sandbox_.exists("Users/alice/Applications/Editor.app"));
    EXPECT_FALSE(sandbox_.exists("Library/Preferences/com.example.editor.plist"));
    EXPECT_TRUE(sandbox_.exists("Applications/Other.app"));
    // The Trash used is root's, never alice's, as the next check shows.
    EXPECT_EQ(sandbox_.exists("var/root/.Trash/Editor.app"), toTrash);
    EXPECT_EQ(sandbox_.exists("Users/alice/.Trash/Editor.app"), false);
  }
}

// Removals failing for one bundle and for one leftover file show that freed counts only what
// actually went.
TEST_F(AppsSanitizerTest, PurgeCountsOnlyWhatWent) {
  makeBundle("Applications/Stuck.app", "com.example.stuck", 100);
  makeBundle("Applications/Half.app", "com.example.half", 40);
  writeLeftoversList({{"Half", fragments({"com.example.half"})}});
  sandbox_.writeFileOfSize("Library/Preferences/com.example.half.plist", 7);
  AppsSanitizer scanner("alice");
  const ApplicationSet found = scanner.apps(nullptr).found;
  fileSystem_->failRemoval(sandbox_.path("Applications/Stuck.app"));
  fileSystem_->failRemoval(sandbox_.path("Library/Preferences/com.example.half.plist"));
  const std::uint64_t halfBundle =
      Language::directorySize(sandbox_.folderURL("Applications/Half.app"));

  const auto sanitizer = purger(false);
  const PurgeResult result =
      sanitizer->purge(SizeDictionary{{"Stuck", 0}, {"Half", 0}}, Found(found), nullptr);

  // The stuck bundle is neither counted nor handed back; of Half only the bundle went.
  EXPECT_EQ(result.freed, halfBundle);
  ASSERT_EQ(result.purged.size(), 1u);
  // Purged items are a variant; std::get throws if the item is not an application.
  EXPECT_EQ(std::get<std::shared_ptr<Application>>(result.purged[0])->name, "Half");
  EXPECT_TRUE(sandbox_.exists("Applications/Stuck.app"));
}

// Applications as the store restores them: four paths, one of them a ".." path that resolves to
// Library/Editor.app.
TEST_F(AppsSanitizerTest, APurgeOfStoredApplicationsCountsTheirBundlesAndTouchesNoOtherBundle) {
  makeBundle("Applications/Editor.app", "com.example.editor", 100);
  sandbox_.addUser("bob");
  makeBundle("Users/bob/Applications/Editor.app", "com.example.editor", 50);
  makeBundle("Library/Editor.app", "com.example.editor", 50);
  sandbox_.writeFileOfSize("Library/Preferences/com.example.editor.plist", 7);
  const std::uint64_t bundle =
      Language::directorySize(sandbox_.folderURL("Applications/Editor.app"));
  // As the store gives them back: no leftovers, and a size that the purge does not trust.
  ApplicationSet stored;
  for (const char* path : {"Applications/Editor.app", "Users/bob/Applications/Editor.app",
                           "Library/Editor.app", "Applications/../Library/Editor.app"}) {
    stored.insert(
        std::make_shared<Application>(sandbox_.path(path), "Editor", "", 999999, Date{}, 0));
  }
  const auto log = captureLog();

  const auto sanitizer = purger(false);
  const PurgeResult result =
      sanitizer->purge(SizeDictionary{{"Editor", 0}}, Found(stored), nullptr);

  // Only the bundle in the shared Applications folder is removed; bob's, the one in Library and
  // the ".." alias are refused, three log lines, and the preferences file stays because stored
  // applications carry no leftovers.
  EXPECT_EQ(result.freed, bundle);
  EXPECT_EQ(result.purged.size(), 1u);
  EXPECT_FALSE(sandbox_.exists("Applications/Editor.app"));
  EXPECT_TRUE(sandbox_.exists("Users/bob/Applications/Editor.app"));
  EXPECT_TRUE(sandbox_.exists("Library/Editor.app"));
  EXPECT_TRUE(sandbox_.exists("Library/Preferences/com.example.editor.plist"));
  EXPECT_EQ(log->count("Not an application of this cleaner, left alone: "), 3u);
}

// A purge removes nothing without preferences, and nothing when the found set is of another kind,
// here languages.
TEST_F(AppsSanitizerTest, APurgeWithoutPreferencesOrOfAnotherKindRemovesNothing) {
  makeBundle("Applications/Editor.app", "com.example.editor", 100);
  AppsSanitizer scanner("alice");
  const ApplicationSet found = scanner.apps(nullptr).found;
  AppsSanitizer withoutPreferences("alice");
  EXPECT_EQ(withoutPreferences.purge(SizeDictionary{{"Editor", 0}}, Found(found), nullptr).freed,
            0u);
  const auto sanitizer = purger(false);
  EXPECT_EQ(sanitizer->purge(SizeDictionary{{"Editor", 0}}, Found(LanguageSet{}), nullptr).freed,
            0u);
  EXPECT_TRUE(sandbox_.exists("Applications/Editor.app"));
}

} // namespace
} // namespace lmr::test
