/*
 * Checks that configureUpdaterIfNeeded copies the updater's job file from the daemon bundle's
 * resources into the sandbox launch-daemons folder and loads it, but only when it is not already
 * installed. The fixture's recording scripts stand in for launchctl and killAll, so runs() lists
 * each command issued, in order. A new manager is built for every call, so only the files on disk
 * carry state from one call to the next.
 */
#include "daemon/UpdaterConfigurationManager.h"

#include "StartupServicesFixture.h"
#include "support/FakeBundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lmr {
namespace {

class UpdaterConfigurationManagerTest : public test::StartupServicesTest {
protected:
  UpdaterConfigurationManagerTest() {
    platform::Platform::current().bundle = bundle_;
    root_.makeDirectories("LMRd.app/Contents/Resources");
    root_.writeFile(resource, "<plist>updater</plist>");
    chmod(root_.path(resource).c_str(), 0644);
  }

  std::string installed() const { return root_.path(kInstalled); }

  static constexpr const char* resource =
      "LMRd.app/Contents/Resources/com.northwick.lmr.LMRServicesUpdater.plist";
  static constexpr const char* kInstalled =
      "Library/LaunchDaemons/com.northwick.lmr.LMRServicesUpdater.plist";
  static constexpr const char* kLegacy = "Library/LaunchDaemons/LaunchLMR.plist";

  std::shared_ptr<test::FakeBundle> bundle_ =
      std::make_shared<test::FakeBundle>(root_.folderURL("LMRd.app"));
};

TEST_F(UpdaterConfigurationManagerTest, InstallsAndLoadsTheUpdaterOnceWithoutKillingAnything) {
  UpdaterConfigurationManager().configureUpdaterIfNeeded();
  EXPECT_EQ(contentOf(installed()), "<plist>updater</plist>");
  // Exactly one load of the installed path, with no unload or kill, because no legacy file exists.
  EXPECT_EQ(runs(), std::vector<std::string>{"launchctl load " + installed()});

  // The next start finds it installed: no copy, no load, even when the bundle changed.
  root_.writeFile(resource, "<plist>newer</plist>");
  UpdaterConfigurationManager().configureUpdaterIfNeeded();
  // The installed copy keeps its old content: its presence alone decides, not whether it matches
  // the bundle.
  EXPECT_EQ(contentOf(installed()), "<plist>updater</plist>");
  EXPECT_EQ(runs().size(), 1U);
}

TEST_F(UpdaterConfigurationManagerTest, TheLegacyHelperGoesFirstByExactName) {
  root_.writeFile(kLegacy, "<plist/>");
  UpdaterConfigurationManager().configureUpdaterIfNeeded();
  // The expected order is: unload the legacy job, then kill its process by exact label, then load
  // the new job.
  EXPECT_EQ(runs(), (std::vector<std::string>{"launchctl unload " + root_.path(kLegacy),
                                              "killAll com.northwick.lmr.LMRHelper",
                                              "launchctl load " + installed()}));
  // The legacy file is deleted as well as unloaded, so a later start does not find it again.
  EXPECT_FALSE(root_.exists(kLegacy));
}

TEST_F(UpdaterConfigurationManagerTest, TheDefaultKillAllMatchesTheWholeName) {
  // psmisc's killall would otherwise take the label's first 15 bytes for any process name
  // starting with them.
  const auto programs = BashCommandPrograms::platformDefault();
  EXPECT_EQ(programs.killAll, (std::vector<std::string>{"/usr/bin/killall", "--exact"}));
}

TEST_F(UpdaterConfigurationManagerTest, AMissingResourceIsLoggedAndTriedAgainAtTheNextStart) {
  std::filesystem::remove(root_.path(resource));
  UpdaterConfigurationManager().configureUpdaterIfNeeded();
  EXPECT_EQ(log().count("\"Updater configuration plist file has not been retrieved.\""), 1U);
  EXPECT_FALSE(root_.exists(kInstalled));
  // With no resource, nothing is copied and no command runs.
  EXPECT_TRUE(runs().empty());

  root_.writeFile(resource, "<plist>updater</plist>");
  chmod(root_.path(resource).c_str(), 0644);
  UpdaterConfigurationManager().configureUpdaterIfNeeded();
  // Because the failed call wrote nothing, this call finds the job file missing and installs it.
  EXPECT_TRUE(root_.exists(kInstalled));
}

} // namespace
} // namespace lmr
