#include "LMRdFixture.h"

#include "support/Eventually.h"
#include "support/InotifyWatches.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

constexpr const char* kAgentSocket = "var/run/com.northwick.lmr.UserAgentClient";

class LMRdStartupServicesTest : public LMRdTest {
protected:
  LMRdStartupServicesTest() {
    root_.addUser("alice");
    installApplication();
  }

  void installApplication() const {
    root_.makeDirectories("Applications/LMR.app/Contents/Resources");
    fs::copy_file(shippedUninstallScript(),
                  root_.path("Applications/LMR.app/Contents/Resources/uninstallLMR.sh"));
  }

  // Moves the application into alice's Trash once the daemon's watch has taken it up (a bundle
  // moved on before that is one it never saw). What the daemon does then is seen in what the
  // uninstall leaves, not in its log: the uninstall removes the log with the rest of the
  // product's files, at once when the test is slow to look.
  void trashOnceWatched() {
    const std::string installed = root_.path("Applications/LMR.app");
    const std::string trashed = root_.path("Users/alice/.Trash/LMR.app");
    ASSERT_TRUE(eventually([&] { return inotifyWatches(daemon_.pid(), installed); }))
        << "the daemon never took up the application";
    ASSERT_EQ(std::rename(installed.c_str(), trashed.c_str()), 0);
  }

  // The end of an uninstall: the shipped script removes the product's files and then stops
  // the daemon that started it.
  void expectUninstalled() {
    const auto exit = daemon_.waitForExit();
    ASSERT_TRUE(exit.has_value()) << "LMRd still runs after the uninstall";
    // The script's SIGTERM ends it as a "shutdown" request does.
    EXPECT_EQ(exit->status, 0) << "signal " << exit->signal;
    EXPECT_FALSE(root_.exists("Users/alice/.Trash/LMR.app"));
    EXPECT_FALSE(root_.exists(kUpdaterJob));
    EXPECT_FALSE(root_.exists("Library/Application Support/com.northwick.lmr"));
  }
};

// A fresh root, like Linux's "/", has no LaunchDaemons folder: the daemon makes it.
TEST_F(LMRdStartupServicesTest, InstallsTheUpdaterJobOnceAtStartMakingItsFolder) {
  fs::remove_all(root_.path("Library/LaunchDaemons"));
  startDaemon();
  ASSERT_TRUE(
      eventually([&] { return root_.exists(kUpdaterJob); }, DaemonProcess::defaultPatience));
  struct stat status {};
  ASSERT_EQ(lstat(root_.path("Library/LaunchDaemons").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755U);
  EXPECT_EQ(status.st_uid, 0U);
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
  expectUninstalled();
}

// The product installed after the daemon started, Applications folder and all, is watched.
TEST_F(LMRdStartupServicesTest, AnApplicationInstalledAfterTheStartIsWatched) {
  fs::remove_all(root_.path("Applications"));
  startDaemon();
  ASSERT_TRUE(
      eventually([&] { return root_.exists(kUpdaterJob); }, DaemonProcess::defaultPatience));
  installApplication();
  trashOnceWatched();
  expectUninstalled();
}

TEST_F(LMRdStartupServicesTest, TheAgentLinksSocketGoesAtACleanExit) {
  startDaemon();
  ASSERT_TRUE(
      eventually([&] { return root_.exists(kAgentSocket); }, DaemonProcess::defaultPatience));
  shutdownDaemon();
  EXPECT_FALSE(root_.exists(kAgentSocket));
}

// SIGTERM (systemctl stop, launchd) and SIGINT (Ctrl-C) take the way out of a "shutdown"
// request: the agent link's socket goes too, and the daemon ends with status 0.
TEST_F(LMRdStartupServicesTest, AnEndingSignalShutsTheDaemonDownAsTheRequestDoes) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    startDaemon();
    ASSERT_TRUE(
        eventually([&] { return root_.exists(kAgentSocket); }, DaemonProcess::defaultPatience));
    ASSERT_EQ(::kill(daemon_.pid(), signal), 0);
    const auto exit = daemon_.waitForExit();
    ASSERT_TRUE(exit.has_value()) << "LMRd still runs";
    EXPECT_EQ(exit->status, 0) << "signal " << exit->signal;
    EXPECT_FALSE(root_.exists(kAgentSocket));
    EXPECT_TRUE(daemon_.logged("Shutdown in progress..."));
  }
}

// A second daemon on the same root would take the socket over and leave the first one
// unreachable: it says so and ends before it touches anything.
TEST_F(LMRdStartupServicesTest, ASecondDaemonOnTheSameRootEndsAndTheFirstServesOn) {
  startDaemon();
  struct stat before {};
  ASSERT_EQ(lstat(daemon_.socketPath().c_str(), &before), 0);

  DaemonProcess second(lmrdExecutable(), root_.path());
  const std::string printed = root_.path("second.stderr");
  second.redirectStandardError(printed);
  ASSERT_TRUE(second.start());
  const auto exit = second.waitForExit();
  ASSERT_TRUE(exit.has_value()) << "the second LMRd still runs";
  EXPECT_EQ(exit->status, EXIT_FAILURE);
  const std::string said = " LMRd serves this root (" + root_.path() + ") and holds " +
                           DaemonProcess::supportFolder(root_.path()) +
                           "/LMRd.lock: this one exits";
  EXPECT_TRUE(daemon_.waitForLogLine("Another" + said));
  std::ifstream stream(printed);
  std::string line;
  std::getline(stream, line);
  EXPECT_EQ(line, "LMRd: another" + said);

  // The first daemon keeps its socket and serves on.
  struct stat after {};
  ASSERT_EQ(lstat(daemon_.socketPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ProtocolClient client = connect();
  ASSERT_TRUE(client.send(request("getPreferences")));
  EXPECT_TRUE(client.receive().has_value());
}

// The socket server does not wait for the start-up services: here the agent link's listener,
// the last of them, waits for the test.
TEST_F(LMRdStartupServicesTest, ClientsAreServedWhileTheServicesStillRun) {
  DaemonProcess slow(std::string(LMR_BINARY_DIR) + "/tests/LMRdWithSlowServices", root_.path());
  ASSERT_TRUE(slow.startAndWaitForSocket());
  ProtocolClient client = slow.connect();
  ASSERT_TRUE(client.send(request("getPreferences")));
  const auto reply = client.receive();
  ASSERT_TRUE(reply.has_value()) << client.error();
  EXPECT_EQ((*reply)["method"], "preferences");
  EXPECT_FALSE(root_.exists(kAgentSocket));

  root_.writeFile("services.go");
  EXPECT_TRUE(
      eventually([&] { return root_.exists(kAgentSocket); }, DaemonProcess::defaultPatience));
  ASSERT_TRUE(client.send(request("shutdown")));
  const auto exit = slow.waitForExit();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->status, 0);
}

// A daemon that cannot serve ends while its start-up services may still run on their queue: it
// must end without tearing down what they use (here the agent link's listener, waiting for the
// test, asks the platform's file system every 10 ms).
TEST_F(LMRdStartupServicesTest, ADaemonThatCannotServeEndsWhileItsServicesStillRun) {
  DaemonProcess slow(std::string(LMR_BINARY_DIR) + "/tests/LMRdWithSlowServices", root_.path());
  fs::create_directories(fs::path(slow.socketPath()).parent_path());
  fs::create_symlink(root_.path("elsewhere.socket"), slow.socketPath());

  ASSERT_TRUE(slow.start());
  const auto exit = slow.waitForExit();

  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->status, std::optional(1)) << "killed by signal " << exit->signal;
}

} // namespace
} // namespace lmr::test
