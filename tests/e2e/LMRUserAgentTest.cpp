#include "LMRdCleaningFixture.h"
#include "support/Eventually.h"

#include <pwd.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace lmr::test {
namespace {

using nlohmann::json;

std::string agentExecutable() {
  return std::string(LMR_BINARY_DIR) + "/apps/LMRUserAgent/LMRUserAgent";
}

// The real daemon and the real agent on one root. Both find their bundles in one folder of the
// root: the daemon's is the one it was built with, the agent's is made here and may get an
// "iTunesHelper" that notes each start in the root.
class LMRUserAgentTest : public LMRdCleaningTest {
protected:
  LMRUserAgentTest() {
    root_.makeDirectories("bundles/LMRUserAgent.app/Contents/Resources");
    root_.makeSymlink(std::string(LMR_BINARY_DIR) + "/apps/LMRd/LMRd.app", "bundles/LMRd.app");
    std::ofstream(agentLogPath()).close();
  }

  // A helper that notes each start, then runs `more`.
  void addHelper(const std::string& more = {}) const {
    const std::string helper = "bundles/LMRUserAgent.app/Contents/Resources/iTunesHelper";
    root_.writeFile(helper, "#!/bin/sh\necho \"$1\" >> \"$LMR_ROOT/helper-ran\"\n" + more);
    ASSERT_EQ(::chmod(root_.path(helper).c_str(), 0755), 0);
  }
  // Whether the helper ran `times` times, waiting for it at most the daemon's patience.
  bool helperRan(int times = 1) const {
    std::string expected;
    for (int time = 0; time < times; ++time) {
      expected += "updateITunesLibrary\n";
    }
    return eventually([&] { return contentOf(root_.path("helper-ran")) == expected; },
                      DaemonProcess::defaultPatience);
  }

  // Removes one of two copies of the track `name`, which makes the daemon ask the agent for an
  // update: root's purge, for `userName`.
  void purgeADuplicateTrack(const std::string& userName = "root",
                            const std::string& name = "song") {
    root_.writeFile("Users/alice/Music/" + name + ".mp3", "the track " + name + ", twice");
    root_.writeFile("Users/alice/Music/old/" + name + ".mp3", "the track " + name + ", twice");
    ProtocolClient client = connect();
    const std::string music = home() + "/Music";
    scan(client, {{"moduleName", "Duplicates"}, {"userName", userName}, {"path", music}});
    ASSERT_TRUE(client.send(
        request("purge", {{"userName", userName},
                          {"modules",
                           {module("Duplicates", "Duplicates", {music + "/old/" + name + ".mp3"},
                                   {{"path", music}})}}})));
    ASSERT_TRUE(receiveMethod(client, "purgeResults"));
  }

  std::string agentLogPath() const {
    return DaemonProcess::supportFolder(root_.path()) + "/log/LMRUserAgent.log";
  }
  static std::string contentOf(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::string content;
    for (std::string line; std::getline(stream, line);) {
      content += line + "\n";
    }
    return content;
  }
  bool agentLogged(const std::string& text) const {
    return eventually([&] { return contentOf(agentLogPath()).find(text) != std::string::npos; },
                      DaemonProcess::defaultPatience);
  }

  ScopedEnvironment bundles_{"LMR_BUNDLE_DIR", root_.path("bundles")};
  DaemonProcess agent_{agentExecutable(), root_.path()};
};

// A purge that removes a duplicate track asks the agent, which runs its helper once.
TEST_F(LMRUserAgentTest, ADuplicatePurgeOfTracksMakesTheAgentRunItsHelper) {
  addHelper();
  startDaemon();
  ASSERT_TRUE(agent_.start());
  ASSERT_TRUE(daemon_.waitForLogLine("setup connection with userAgent"));
  EXPECT_TRUE(agentLogged("user agent started with version: 1.0.63"));

  purgeADuplicateTrack();
  EXPECT_TRUE(daemon_.waitForLogLine("--> updating iTunesLibrary"));
  EXPECT_TRUE(agentLogged("updateITunesLibrary called"));
  EXPECT_TRUE(helperRan());
  EXPECT_FALSE(root_.exists("Users/alice/Music/old/song.mp3"));
}

// The agent runs as root here, which the daemon keeps: root's purges for another user ask it too,
// and a purge right after another is followed by its own update once the 5 s interval has passed.
TEST_F(LMRUserAgentTest, RootsPurgesForAnotherUserEachUpdateRootsAgent) {
  const passwd* const nobody = ::getpwuid(65534);
  ASSERT_NE(nobody, nullptr);
  const std::string user = nobody->pw_name;
  addHelper();
  startDaemon();
  ASSERT_TRUE(agent_.start());
  ASSERT_TRUE(daemon_.waitForLogLine("setup connection with userAgent"));

  purgeADuplicateTrack(user, "first");
  purgeADuplicateTrack(user, "second");
  EXPECT_TRUE(helperRan(2));
  EXPECT_TRUE(daemon_.waitForLogLine("iTunes library update sent once the 5 s interval ended"));
  EXPECT_FALSE(root_.exists("Users/alice/Music/old/second.mp3"));
}

// The helper runs off the connection's reading thread: while it hangs, the agent still sees the
// daemon go.
TEST_F(LMRUserAgentTest, AHungHelperDoesNotKeepTheAgentFromSeeingTheDaemonGo) {
  // It waits for the test: longer than the test waits for the agent, so that only reading
  // beside it passes; 2 min at most, should the test end first.
  addHelper("i=0\nwhile [ ! -e '" + root_.path("release") +
            "' ] && [ $i -lt 2400 ]; do\n  sleep 0.05\n  i=$((i+1))\ndone\ntouch '" +
            root_.path("helper-ended") + "'\n");
  startDaemon();
  ASSERT_TRUE(agent_.start());
  ASSERT_TRUE(daemon_.waitForLogLine("setup connection with userAgent"));
  purgeADuplicateTrack();
  ASSERT_TRUE(helperRan());

  shutdownDaemon();
  EXPECT_TRUE(agentLogged("interruption Handler"));
  // The script outlives the agent, holding the test's output open: it must end before the
  // root it waits on goes, or it runs on for its whole 2 min and the test's runner waits for it.
  root_.writeFile("release");
  EXPECT_TRUE(
      eventually([&] { return root_.exists("helper-ended"); }, DaemonProcess::defaultPatience));
}

// Started before the daemon, the agent logs the failed attempt and gets through at a retry.
TEST_F(LMRUserAgentTest, AnAgentStartedBeforeTheDaemonConnectsOnceItListens) {
  ASSERT_TRUE(agent_.start());
  ASSERT_TRUE(agentLogged("invalidation Handler"));
  startDaemon();
  EXPECT_TRUE(daemon_.waitForLogLine("setup connection with userAgent"));
  EXPECT_TRUE(agent_.running());
}

// The agent's end going is an invalidation on the daemon's side, and a later agent is kept.
TEST_F(LMRUserAgentTest, TheDaemonForgetsAnAgentThatWentAndKeepsTheNextOne) {
  startDaemon();
  ASSERT_TRUE(agent_.start());
  ASSERT_TRUE(daemon_.waitForLogLine("setup connection with userAgent"));
  ::kill(agent_.pid(), SIGKILL);
  ASSERT_TRUE(agent_.waitForExit());
  EXPECT_TRUE(daemon_.waitForLogLine("UserAgentClient connection did invalidate"));

  DaemonProcess next(agentExecutable(), root_.path());
  ASSERT_TRUE(next.start());
  EXPECT_TRUE(eventually([&] { return logCount("setup connection with userAgent") == 2; },
                         DaemonProcess::defaultPatience));
}

} // namespace
} // namespace lmr::test
