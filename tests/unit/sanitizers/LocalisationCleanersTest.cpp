/*
 * Tests the system and application localisation cleaners, which are built for one user name. They
 * are checked on which ".lproj" folders they record and on what a purge removes. recorded turns
 * each recorded folder into a path relative to the sandbox, so a whole set of folders compares in
 * one step.
 */
#include "sanitizers/AppsLangsSanitizer.h"
#include "sanitizers/SystemLangsSanitizer.h"

#include "AppsFixture.h"

#include <set>

namespace lmr::test {
namespace {

class LocalisationCleanersTest : public AppsTest {
protected:
  // The folders the cleaner recorded, relative to the root.
  std::set<std::string> recorded(const LanguageSet& languages) const {
    std::set<std::string> paths;
    for (const auto& language : languages) {
      for (const URL& url : language->urls) {
        // A folder outside the sandbox keeps its absolute path and so shows up as a mismatch.
        paths.insert(url.pathRelativeTo(URL::fileURL(sandbox_.path(), true)).value_or(url.path()));
      }
    }
    return paths;
  }
};

// A folder marked undeletable is left out, and so is another user's Library. That leaves 10 + 30 +
// 40 = 80.
TEST_F(LocalisationCleanersTest, SystemLocalisationsCountOnlyWhatTheDaemonCanDelete) {
  sandbox_.writeFileOfSize("Library/Frameworks/A.framework/Resources/fr.lproj/a.strings", 10);
  sandbox_.writeFileOfSize("System/Library/Frameworks/B.framework/Resources/fr.lproj/b", 20);
  sandbox_.writeFileOfSize("System/Library/Frameworks/B.framework/Resources/de.lproj/b", 30);
  sandbox_.writeFileOfSize("Users/alice/Library/Application Support/X/it.lproj/c", 40);
  // Not alice's: no walk reaches another user's Library.
  sandbox_.addUser("bob");
  sandbox_.writeFileOfSize("Users/bob/Library/Application Support/X/it.lproj/c", 50);
  fileSystem_->markUndeletable(
      sandbox_.path("System/Library/Frameworks/B.framework/Resources/fr.lproj"));

  SystemLangsSanitizer sanitizer("alice");
  const auto [total, found] = sanitizer.langs(nullptr, {});

  EXPECT_EQ(recorded(found),
            (std::set<std::string>{"Library/Frameworks/A.framework/Resources/fr.lproj",
                                   "System/Library/Frameworks/B.framework/Resources/de.lproj",
                                   "Users/alice/Library/Application Support/X/it.lproj"}));
  EXPECT_EQ(total, 80u);
  // The cleaner keeps the user name it was built with.
  EXPECT_EQ(sanitizer.userName, "alice");
}

// The first three bundles are left alone by their identifiers. A lower-case identifier on a nested
// bundle is still left alone. "Foo.APP" is not taken as a bundle, so its folders count and its
// Info.plist is never read. A readable identifier on an outer bundle decides for everything nested
// in it. An empty identifier passes the decision to the inner bundle.
TEST_F(LocalisationCleanersTest, ApplicationLocalisationsLeaveSystemApplicationsAlone) {
  struct Bundle {
    const char* path;
    const char* identifier;
    bool counted;
  };
  const std::vector<Bundle> bundles{
      {"Applications/Safari.app", "com.apple.Safari", false},
      {"Applications/Word.app", "com.microsoft.Word", false},
      {"Applications/Ours.app", "com.northwick.lmr.LMR", false},
      {"Applications/Editor.app", "com.example.editor", true},
      {"Applications/Utilities/Tool.app", "com.example.tool", true},
      // Not a bundle name: its identifier is never read.
      {"Applications/Foo.APP", "com.apple.safari", true},
      // A readable identifier that is not left alone decides for what lies below, a system
      // application inside included.
      {"Applications/Editor.app/Contents/Resources/Helper.app", "com.apple.Terminal", true},
      // Without an identifier the outer bundle does not decide; the nested one does.
      {"Users/alice/Applications/Outer.app/Contents/Resources/Term.app", "com.apple.terminal",
       false},
      {"Users/alice/Applications/Outer.app", "", true},
  };
  for (const Bundle& bundle : bundles) {
    makeBundle(bundle.path, bundle.identifier);
    sandbox_.writeFileOfSize(std::string(bundle.path) + "/Contents/Resources/fr.lproj/x", 1);
  }
  sandbox_.writeFileOfSize("Applications/Editor.app/Contents/Resources/de.lproj/x", 1);
  // A folder inside no bundle is always counted.
  sandbox_.writeFileOfSize("Applications/it.lproj/x", 1);

  AppsLangsSanitizer sanitizer("alice");
  const auto [total, found] = sanitizer.langs(nullptr, {});

  std::set<std::string> expected{"Applications/Editor.app/Contents/Resources/de.lproj",
                                 "Applications/it.lproj"};
  for (const Bundle& bundle : bundles) {
    if (bundle.counted) {
      expected.insert(std::string(bundle.path) + "/Contents/Resources/fr.lproj");
    }
  }
  EXPECT_EQ(recorded(found), expected);
  // Every file is 1 byte, so the total equals the number of folders: 2 extra plus 5 counted
  // bundles makes 7.
  EXPECT_EQ(total, expected.size());
  // Each bundle's Info.plist is read once; later folders are decided from the caches.
  EXPECT_EQ(propertyList_->readCount(sandbox_.path("Applications/Editor.app/Contents/Info.plist")),
            1);
  EXPECT_EQ(propertyList_->readCount(sandbox_.path("Applications/Foo.APP/Contents/Info.plist")), 0);
  // The caches key bundles by host path: a set for bundles left alone, and a map from the other
  // bundles to their identifiers.
  EXPECT_TRUE(sanitizer.systemApplications.contains(sandbox_.path("Applications/Safari.app")));
  EXPECT_EQ(sanitizer.nonSystemApps.at(sandbox_.path("Applications/Editor.app")),
            "com.example.editor");
}

TEST_F(LocalisationCleanersTest, APurgeRemovesTheChosenLanguageForGood) {
  makeBundle("Applications/Editor.app", "com.example.editor");
  sandbox_.writeFileOfSize("Applications/Editor.app/Contents/Resources/fr.lproj/x", 100);
  sandbox_.writeFileOfSize("Applications/Editor.app/Contents/Resources/de.lproj/x", 50);
  AppsLangsSanitizer scanner("alice");
  // A separate cleaner scans, so the purging one starts with empty caches.
  const LanguageSet found = scanner.langs(nullptr, {}).found;
  AppsLangsSanitizer sanitizer("alice");
  sanitizer.preferences = LMRPreferences{};
  sanitizer.preferences->shouldMoveDeletedToTrash = true;

  // Only German is chosen, so only its 50 bytes go, and the French folder stays.
  const PurgeResult result = sanitizer.purge(SizeDictionary{{"German", 50}}, Found(found), nullptr);

  EXPECT_EQ(result.freed, 50u);
  EXPECT_FALSE(sandbox_.exists("Applications/Editor.app/Contents/Resources/de.lproj"));
  EXPECT_TRUE(sandbox_.exists("Applications/Editor.app/Contents/Resources/fr.lproj/x"));
  // Never to the Trash, whatever the preference says.
  EXPECT_TRUE(fileSystem_->movesToTrash().empty());
}

} // namespace
} // namespace lmr::test
