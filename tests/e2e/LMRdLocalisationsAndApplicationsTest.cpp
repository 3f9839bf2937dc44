/*
 * End-to-end tests of the System localisation sub-groups and the Applications group through a
 * running daemon. Each test lays out files under the test root, including bundles whose Info.plist
 * names a bundle identifier, and starts the daemon. It then scans as alice, checks the sections
 * and sizes offered, and purges chosen sections. Last it compares the purge reply's byte counts
 * and checks which paths are gone and which are kept.
 */
#include "LMRdCleaningFixture.h"

#include <filesystem>

namespace lmr::test {
namespace {

using nlohmann::json;

// The localisation and applications sub-groups through the real daemon: a scan lists what can
// go, a purge of what the client chose removes it and reports the bytes that went.
class LMRdLocalisationsAndApplicationsTest : public LMRdCleaningTest {
protected:
  // The bundle's size is its executable plus this Info.plist, so a bundle takes more bytes than
  // `bytes`; the identifier is what sets com.apple.Safari apart from the others.
  void makeBundle(const std::string& relative, const std::string& identifier,
                  std::uint64_t bytes) const {
    root_.writeFileOfSize(relative + "/Contents/MacOS/main", bytes);
    root_.writeFile(relative + "/Contents/Info.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>CFBundleIdentifier</key><string>" +
                        identifier + "</string></dict></plist>\n");
  }
  // Sums every regular file below the host path recursively, Info.plist included, so expected
  // bundle sizes are measured rather than written out.
  std::uint64_t bytesBelow(const std::string& relative) const {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(host(relative))) {
      if (entry.is_regular_file()) {
        total += entry.file_size();
      }
    }
    return total;
  }
  // Purges as alice and returns the modules of the purgeResults reply; with no reply it returns a
  // null json, so the comparison that follows fails instead of indexing into nothing.
  json purge(ProtocolClient& client, const json& modules) {
    EXPECT_TRUE(client.send(request("purge", {{"userName", "alice"}, {"modules", modules}})));
    const std::optional<json> reply = receiveMethod(client, "purgeResults");
    return reply ? (*reply)["parameters"]["modules"] : json();
  }
  // The reply expected for one group after the first purge of this daemon run, so the last and
  // total counts are the same.
  static json cleaned(const char* group, std::uint64_t bytes) {
    return json::array(
        {{{"moduleName", group}, {"lastCleanedBytes", bytes}, {"totalCleanedBytes", bytes}}});
  }
};

TEST_F(LMRdLocalisationsAndApplicationsTest, LocalisationsAreScannedAndTheChosenLanguagesPurged) {
  root_.writeFileOfSize("Library/Frameworks/A.framework/Resources/fr.lproj/a.strings", 100);
  root_.writeFileOfSize("Library/Frameworks/A.framework/Resources/it.lproj/a.strings", 50);
  root_.writeFileOfSize("Library/Frameworks/A.framework/Resources/en.lproj/a.strings", 1000);
  root_.writeFileOfSize("Users/alice/Library/Application Support/X/fr.lproj/c.strings", 10);
  makeBundle("Applications/Editor.app", "com.example.editor", 5);
  root_.writeFileOfSize("Applications/Editor.app/Contents/Resources/fr.lproj/x.strings", 30);
  root_.writeFileOfSize("Applications/Editor.app/Contents/Resources/de.lproj/x.strings", 20);
  makeBundle("Applications/Safari.app", "com.apple.Safari", 5);
  root_.writeFileOfSize("Applications/Safari.app/Contents/Resources/fr.lproj/x.strings", 1000);
  startDaemon();
  ProtocolClient client = connect();

  // The excludeLanguages entry de-DE keeps German out of both sub-groups.
  const json group = scan(client, {{"moduleName", "System"},
                                   {"userName", "alice"},
                                   {"excludeLanguages", {"de-DE"}},
                                   {"submodules",
                                    {{{"submoduleName", "MacOS localizations"}},
                                     {{"submoduleName", "Applications localizations"}}}}});

  // French is 100 in the framework plus 10 in alice's Application Support, which makes 110.
  // English is not offered, though its folder holds 1000 bytes.
  EXPECT_EQ(sections(submodule(group, "MacOS localizations")),
            (std::map<std::string, std::uint64_t>{{"French", 110}, {"Italian", 50}}))
      << group;
  // German is kept by the request, the system application's folders by the cleaner.
  EXPECT_EQ(sections(submodule(group, "Applications localizations")),
            (std::map<std::string, std::uint64_t>{{"French", 30}}))
      << group;
  // 110 + 50 + 30 = 190.
  EXPECT_EQ(group["moduleSize"], 190);

  const json reply = purge(
      client, {{{"moduleName", "System"},
                {"submodules",
                 {{{"submoduleName", "MacOS localizations"}, {"sections", {"French", "English"}}},
                  {{"submoduleName", "Applications localizations"}, {"sections", {"French"}}}}}}});

  // 140 = 110 + 30. English was never offered by the scan, so it adds nothing, and Italian was not
  // chosen.
  EXPECT_EQ(reply, cleaned("System", 140));
  // The whole fr.lproj folders go, not just the files in them.
  for (const char* gone : {"Library/Frameworks/A.framework/Resources/fr.lproj",
                           "Users/alice/Library/Application Support/X/fr.lproj",
                           "Applications/Editor.app/Contents/Resources/fr.lproj"}) {
    EXPECT_FALSE(root_.exists(gone)) << gone;
  }
  for (const char* kept : {"Library/Frameworks/A.framework/Resources/it.lproj/a.strings",
                           "Library/Frameworks/A.framework/Resources/en.lproj/a.strings",
                           "Applications/Editor.app/Contents/Resources/de.lproj/x.strings",
                           "Applications/Safari.app/Contents/Resources/fr.lproj/x.strings"}) {
    EXPECT_TRUE(root_.exists(kept)) << kept;
  }
}

TEST_F(LMRdLocalisationsAndApplicationsTest, ApplicationsAreScannedWithTheirLeftoversAndPurged) {
  // Firefox is named by the daemon's own leftovers list; Sketch Pad is not.
  makeBundle("Applications/Firefox.app", "org.mozilla.firefox", 400);
  makeBundle("Users/alice/Applications/Sketch Pad.app", "com.example.sketch", 200);
  makeBundle("Applications/Safari.app", "com.apple.Safari", 5000);
  root_.writeFileOfSize("Users/alice/Library/Application Support/Firefox/profile.db", 300);
  root_.writeFileOfSize("Library/Preferences/org.mozilla.firefox.plist", 20);
  // The lower-case folder still counts as Sketch Pad's leftovers, adding 5.
  root_.writeFileOfSize("Library/Application Support/sketch pad/cache.db", 5);
  // Measured before the daemon starts, so the sizes are those of the bundles as written.
  const std::uint64_t firefox = bytesBelow("Applications/Firefox.app");
  const std::uint64_t sketchPad = bytesBelow("Users/alice/Applications/Sketch Pad.app");
  startDaemon();
  ProtocolClient client = connect();

  const json group = scan(client, {{"moduleName", "Applications"}, {"userName", "alice"}});

  const json applications = submodule(group, "Applications");
  // Firefox adds its 300-byte profile and 20-byte preferences plist, 320 in all, and Safari is not
  // listed.
  EXPECT_EQ(sections(applications), (std::map<std::string, std::uint64_t>{
                                        {"Firefox", firefox + 320}, {"Sketch Pad", sketchPad + 5}}))
      << group;
  // No bundle was ever launched, so the count is 0, yet a timestamp is still given as a number.
  for (const json& section : applications["sections"]) {
    EXPECT_EQ(section["timesLaunched"], 0);
    EXPECT_TRUE(section["lastLaunchTimeStamp"].is_number());
  }

  // To the Trash: the stored scan keeps no leftovers, so only the bundle goes and is counted.
  ASSERT_TRUE(client.send(request("updatePreferences", {{"shouldMoveDeletedToTrash", true}})));
  const json toTrash =
      purge(client, json::array({module("Applications", "Applications", {"Firefox"})}));
  // Only the bundle's bytes are counted, without the 320 of leftovers.
  EXPECT_EQ(toTrash, cleaned("Applications", firefox));
  EXPECT_FALSE(root_.exists("Applications/Firefox.app"));
  // Moved under root's Trash, with its contents whole.
  EXPECT_TRUE(root_.exists("var/root/.Trash/Firefox.app/Contents/MacOS/main"));
  EXPECT_TRUE(root_.exists("Users/alice/Applications/Sketch Pad.app"));
  EXPECT_TRUE(root_.exists("Applications/Safari.app"));

  ASSERT_TRUE(client.send(request("updatePreferences", {{"shouldMoveDeletedToTrash", false}})));
  // Safari was not in the scan, so asking for it removes nothing.
  const json forGood = purge(
      client, json::array({module("Applications", "Applications", {"Sketch Pad", "Safari"})}));
  // Sketch Pad's bytes only, without its 5 bytes of leftovers.
  EXPECT_EQ(forGood[0]["lastCleanedBytes"], sketchPad);
  EXPECT_FALSE(root_.exists("Users/alice/Applications/Sketch Pad.app"));
  // Deleted for good, so the bundle is in neither root's Trash nor alice's.
  EXPECT_FALSE(root_.exists("var/root/.Trash/Sketch Pad.app"));
  EXPECT_FALSE(root_.exists("Users/alice/.Trash/Sketch Pad.app"));
  EXPECT_TRUE(root_.exists("Applications/Safari.app"));
}

} // namespace
} // namespace lmr::test
