#include "platform/linux/LinuxScriptBridge.h"
#include "platform/linux/LinuxBundle.h"
#include "platform/linux/LinuxProcesses.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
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

  ScopedEnvironment noBundleDir_{"LMR_BUNDLE_DIR", std::nullopt};
  TempDir folder_;
  platform::LinuxScriptBridge bridge_{
      std::make_shared<platform::LinuxBundle>("LMRUserAgent", folder_.path()),
      std::make_shared<platform::LinuxProcesses>()};
};

TEST_F(LinuxScriptBridgeTest, AnExecutableOfTheResourcesRunsWithTheMessage) {
  addScript("iTunesHelper", 0755);
  EXPECT_EQ(bridge_.classNamed("iTunesHelper"), nullptr) << "found before the scripts were loaded";
  bridge_.loadScripts();
  const auto helper = bridge_.classNamed("iTunesHelper");
  ASSERT_NE(helper, nullptr);
  helper->send("updateITunesLibrary");
  helper->send("updateITunesLibrary");
  EXPECT_EQ(ran(), "1 updateITunesLibrary\n1 updateITunesLibrary\n");
}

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
