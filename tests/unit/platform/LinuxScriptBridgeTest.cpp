#include "platform/linux/LinuxScriptBridge.h"
#include "platform/linux/LinuxBundle.h"
#include "support/Eventually.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace lmr::test {
namespace {

// A script class is an executable of the agent's bundle resources, started with the message as
// its argument.
class LinuxScriptBridgeTest : public testing::Test {
protected:
  void addScript(const std::string& name, mode_t mode) const {
    const std::string relative = "LMRUserAgent.app/Contents/Resources/" + name;
    folder_.writeFile(relative, "#!/bin/sh\necho \"$# $1\" >> \"$(dirname \"$0\")/ran\"\n");
    ASSERT_EQ(::chmod(folder_.path(relative).c_str(), mode), 0);
  }
  std::string ran() const {
    std::ifstream stream(folder_.path("LMRUserAgent.app/Contents/Resources/ran"));
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
  }

  // Whether the process runs and is not a zombie.
  static bool runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int index = 0; index < 3 && stat >> field; ++index) {
    }
    return stat && field != "Z";
  }

  ScopedEnvironment noBundleDir_{"LMR_BUNDLE_DIR", std::nullopt};
  TempDir folder_;
  platform::LinuxScriptBridge bridge_{
      std::make_shared<platform::LinuxBundle>("LMRUserAgent", folder_.path())};
};

TEST_F(LinuxScriptBridgeTest, AnExecutableOfTheResourcesRunsWithTheMessage) {
  addScript("iTunesHelper", 0755);
  EXPECT_EQ(bridge_.classNamed("iTunesHelper"), nullptr) << "found before the scripts were loaded";
  bridge_.loadScripts();
  const auto helper = bridge_.classNamed("iTunesHelper");
  ASSERT_NE(helper, nullptr);
  for (int time = 0; time < 2; ++time) {
    EXPECT_EQ(helper->send("updateITunesLibrary", std::chrono::seconds(60)),
              platform::ScriptOutcome::finished);
  }
  EXPECT_EQ(ran(), "1 updateITunesLibrary\n1 updateITunesLibrary\n");
}

struct TimeLimitCase {
  const char* name;
  // Run after the script has noted its start.
  std::string body;
  platform::ScriptOutcome outcome;
};

void PrintTo(const TimeLimitCase& test, std::ostream* out) {
  *out << test.name;
}

class LinuxScriptBridgeTimeLimitTest : public LinuxScriptBridgeTest,
                                       public testing::WithParamInterface<TimeLimitCase> {};

// A script still running past its time limit is ended, and so is every program it started: none
// is left behind.
TEST_P(LinuxScriptBridgeTimeLimitTest, EndsTheScriptAndWhatItStartedPastTheLimit) {
  const TimeLimitCase& test = GetParam();
  const std::string started = folder_.path("started");
  const std::string relative = "LMRUserAgent.app/Contents/Resources/iTunesHelper";
  folder_.writeFile(relative, "#!/bin/sh\nsleep 30 &\necho $! > '" + started + ".part'\nmv '" +
                                  started + ".part' '" + started + "'\n" + test.body + "\n");
  ASSERT_EQ(::chmod(folder_.path(relative).c_str(), 0755), 0);
  bridge_.loadScripts();
  const auto helper = bridge_.classNamed("iTunesHelper");
  ASSERT_NE(helper, nullptr);

  // The limit must leave the script time to start its program and note it, or to end, and a
  // loaded machine can take longer than any short limit just to start a shell: the limit
  // doubles until the script got that far.
  platform::ScriptOutcome outcome{};
  for (std::chrono::milliseconds limit(300);; limit *= 2) {
    std::filesystem::remove(started);
    outcome = helper->send("updateITunesLibrary", limit);
    if ((outcome == test.outcome && std::filesystem::exists(started)) || limit >= programPatience) {
      break;
    }
  }
  EXPECT_EQ(outcome, test.outcome);
  std::ifstream pidFile(started);
  pid_t sleeper = 0;
  ASSERT_TRUE(pidFile >> sleeper);
  if (test.outcome == platform::ScriptOutcome::endedPastTheLimit) {
    // Killed; collected by whoever adopted it.
    EXPECT_TRUE(eventually([&] { return !runs(sleeper); }, programPatience));
  } else {
    EXPECT_TRUE(runs(sleeper));
    ::kill(sleeper, SIGKILL);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, LinuxScriptBridgeTimeLimitTest,
    testing::Values(
        TimeLimitCase{"EndsInTime", "exit 0", platform::ScriptOutcome::finished},
        TimeLimitCase{"WaitsForItsChild", "wait", platform::ScriptOutcome::endedPastTheLimit},
        TimeLimitCase{"HangsItself", "exec sleep 30", platform::ScriptOutcome::endedPastTheLimit}),
    [](const testing::TestParamInfo<TimeLimitCase>& info) { return std::string(info.param.name); });

TEST_F(LinuxScriptBridgeTest, NoClassWithoutAnExecutableOfThatName) {
  folder_.makeDirectories("LMRUserAgent.app/Contents/Resources/folder");
  addScript("notExecutable", 0644);
  bridge_.loadScripts();
  for (const char* name : {"iTunesHelper", "notExecutable", "folder", "", "..", "../x"}) {
    EXPECT_EQ(bridge_.classNamed(name), nullptr) << name;
  }
}

} // namespace
} // namespace lmr::test
