#pragma once

#include "daemon/BashCommand.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxSearchPaths.h"
#include "support/FakeProcessIdentity.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/ScopedPlatform.h"
#include "support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lmr::test {

// The start-up services on a sandbox root with logging on. The program table points at small
// shell scripts in the root that append one line per run to "runs.log": the program's name
// and its arguments, blank-separated.
class StartupServicesTest : public ::testing::Test {
protected:
  StartupServicesTest() {
    auto identity = std::make_shared<FakeProcessIdentity>("root", root_.folderURL("var/root"));
    platform_.setProcessIdentity(identity);
    platform_.setSearchPaths(std::make_shared<platform::LinuxSearchPaths>(identity));
    log_ = std::make_unique<LogCapture>(root_.directory());
    BashCommandPrograms::setCurrent({{recordingProgram("launchctl")},
                                     {recordingProgram("killAll")},
                                     {recordingProgram("bash")}});
  }
  ~StartupServicesTest() override {
    BashCommandPrograms::setCurrent(BashCommandPrograms::platformDefault());
  }

  // A program that records its run; `extra` is more shell run after the record.
  std::string recordingProgram(const std::string& name, const std::string& extra = {}) const {
    const std::string relative = "programs/" + name;
    root_.writeFile(relative, "#!/bin/sh\necho \"" + name + " $*\" >> '" + root_.path("runs.log") +
                                  "'\n" + extra);
    chmod(root_.path(relative).c_str(), 0755);
    return root_.path(relative);
  }

  std::vector<std::string> runs() const { return lines(root_.path("runs.log")); }

  static std::vector<std::string> lines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> result;
    for (std::string line; std::getline(file, line);) {
      result.push_back(line);
    }
    return result;
  }

  static std::string contentOf(const std::string& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  static mode_t modeOf(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  }

  const LogCapture& log() const { return *log_; }

  SandboxRoot root_;
  ScopedRoot scopedRoot_{root_.path()};
  ScopedPlatform platform_;
  std::unique_ptr<LogCapture> log_;
};

} // namespace lmr::test
