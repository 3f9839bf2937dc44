#include "LMRdFixture.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace lmr::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdaterJob =
    "Library/LaunchDaemons/com.northwick.lmr.LMRServicesUpdater.plist";

// The main application's uninstall script as it ships.
std::string shippedUninstallScript() {
  return std::string(LMR_SOURCE_DIR) + "/resources/LMR/Contents/Resources/uninstallLMR.sh";
}

class LMRdStartupServicesTest : public LMRdTest {
protected:
  LMRdStartupServicesTest() {
    root_.addUser("alice");
    root_.makeDirectories("Applications/LMR.app/Contents/Resources");
    fs::copy_file(shippedUninstallScript(),
                  root_.path("Applications/LMR.app/Contents/Resources/uninstallLMR.sh"));
  }
};

TEST_F(LMRdStartupServicesTest, InstallsTheUpdaterJobOnceAtStart) {
  startDaemon();
  ASSERT_TRUE(
      eventually([&] { return root_.exists(kUpdaterJob); }, DaemonProcess::defaultPatience));
  struct stat status {};
  ASSERT_EQ(lstat(root_.path(kUpdaterJob).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644U);
  EXPECT_EQ(status.st_uid, 0U);
  // Linux has no launchctl: the load fails to start, is logged, and the daemon serves on.
  EXPECT_TRUE(daemon_.waitForLogLine("/bin/launchctl could not be started"));
  ProtocolClient client = connect();
  ASSERT_TRUE(client.send(request("getPreferences")));
  EXPECT_TRUE(client.receive().has_value());
}

TEST_F(LMRdStartupServicesTest, MovingTheApplicationIntoATrashUninstallsTheProduct) {
  startDaemon();
  // The updater job comes after the watch in the start-up, so the watch is in place by now.
  ASSERT_TRUE(
      eventually([&] { return root_.exists(kUpdaterJob); }, DaemonProcess::defaultPatience));

  ASSERT_EQ(std::rename(root_.path("Applications/LMR.app").c_str(),
                        root_.path("Users/alice/.Trash/LMR.app").c_str()),
            0);

  // The shipped script removes the product's files and then stops the daemon that started it.
  const auto exit = daemon_.waitForExit();
  ASSERT_TRUE(exit.has_value()) << "LMRd still runs after the uninstall";
  EXPECT_EQ(exit->signal, SIGTERM);
  EXPECT_FALSE(root_.exists("Users/alice/.Trash/LMR.app"));
  EXPECT_FALSE(root_.exists(kUpdaterJob));
  EXPECT_FALSE(root_.exists("Library/Application Support/com.northwick.lmr"));
}

} // namespace
} // namespace lmr::test
