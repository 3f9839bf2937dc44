#include "LMRdFixture.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace lmr::test {
namespace {

// The real menu bar helper beside the real daemon, headless (no display in its environment),
// with its own log switched on.
class LMRMenuBarHelperTest : public LMRdTest {
protected:
  LMRMenuBarHelperTest()
      : helper_(std::string(LMR_BINARY_DIR) + "/apps/LMRMenuBarHelper/LMRMenuBarHelper",
                root_.path()) {
    std::ofstream created(logPath());
  }

  std::string logPath() const {
    return DaemonProcess::supportFolder(root_.path()) + "/log/LMRMenuBarHelper.log";
  }
  std::string log() const {
    std::ifstream file(logPath());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  bool waitForHelperLine(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + DaemonProcess::defaultPatience;
    while (log().find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  ScopedEnvironment noX11_{"DISPLAY", std::nullopt};
  ScopedEnvironment noWayland_{"WAYLAND_DISPLAY", std::nullopt};
  DaemonProcess helper_;
};

// The helper starts before the daemon, keeps trying, connects once the daemon is up, and hears
// the preferences the daemon pushes after another client changes them.
TEST_F(LMRMenuBarHelperTest, ConnectsWhenTheDaemonComesAndHearsItsPreferencesPush) {
  ASSERT_TRUE(helper_.start());
  ASSERT_TRUE(waitForHelperLine("LMR Menu Bar Helper did finish launching"));
  ASSERT_TRUE(waitForHelperLine("LMR reconnect called"));

  startDaemon();
  ASSERT_TRUE(waitForHelperLine("LMR has connected to the Daemon"));
  // The daemon registers a connection as it accepts it; an answered request of a connection
  // made later shows that the helper's is registered too.
  ProtocolClient updater = connect();
  messagesBeforeSentinel(updater);
  ASSERT_TRUE(updater.send(request("updatePreferences", {{"shouldMoveDeletedToTrash", false}})));

  ASSERT_TRUE(waitForHelperLine("Raw Message in Wrapper: "));
  const std::string text = log();
  const auto line = text.substr(text.find("Raw Message in Wrapper: "));
  // The message form of the log quotes the text, so its quotes come escaped.
  EXPECT_NE(line.find(R"(\"method\":\"preferences\")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"(\"shouldMoveDeletedToTrash\":false)"), std::string::npos) << line;

  ASSERT_EQ(::kill(helper_.pid(), SIGTERM), 0);
  const auto exit = helper_.waitForExit();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->status, 0);
  EXPECT_NE(log().find("LMR Menu Bar Helper will terminate"), std::string::npos);
}

} // namespace
} // namespace lmr::test
