/*
 * Runs real shell scripts through LinuxProcesses to check its two ways of starting a program.
 * execute waits and hands back both outputs and the exit status. launch returns a process id at
 * once and reports the exit status later through a callback. The fixture writes scripts into a
 * temporary folder and passes them by absolute path, since both calls refuse relative ones.
 */
#include "platform/linux/LinuxProcesses.h"

#include "support/Eventually.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lmr::platform {
namespace {

class ProgramLaunchTest : public ::testing::Test {
protected:
  // Writes body behind a sh interpreter line, makes it executable with mode 0755 and returns its
  // absolute path, the form execute and launch accept.
  std::string program(const std::string& name, const std::string& body) const {
    dir_.writeFile(name, "#!/bin/sh\n" + body);
    chmod(dir_.path(name).c_str(), 0755);
    return dir_.path(name);
  }

  test::TempDir dir_;
  LinuxProcesses processes_;
};

// A program that fills its error pipe while nobody reads it stalls for ever.
TEST_F(ProgramLaunchTest, ExecuteReadsBothOutputsWhileTheProgramRuns) {
  const std::string line(100, 'x');
  // Each pass writes 101 bytes (100 x's and a newline) to each stream, so 2000 passes give 202,000
  // bytes apiece, far more than a pipe holds unread.
  const std::string writer =
      program("writer", "i=0\nwhile [ $i -lt 2000 ]; do echo " + line + "; echo " + line +
                            " >&2; i=$((i+1)); done\nexit 3\n");
  const auto outputs = processes_.execute({writer});
  ASSERT_TRUE(outputs.has_value()) << outputs.error().message();
  EXPECT_EQ(outputs->standardOutput.size(), 2000 * (line.size() + 1));
  EXPECT_EQ(outputs->standardError.size(), 2000 * (line.size() + 1));
  EXPECT_EQ(outputs->exitStatus, 3);
}

TEST_F(ProgramLaunchTest, ExecutePassesArgumentsAsTheyAreAndRefusesRelativePrograms) {
  // The arguments reach echo untouched: no shell expands $(id), the semicolon or the star.
  const auto outputs = processes_.execute({"/bin/echo", "$(id); x", "*"});
  ASSERT_TRUE(outputs.has_value());
  EXPECT_EQ(outputs->standardOutput, "$(id); x *\n");
  EXPECT_EQ(outputs->standardError, "");
  EXPECT_EQ(processes_.execute({"echo"}).error(), std::errc::invalid_argument);
  EXPECT_EQ(processes_.execute({dir_.path("missing")}).error(),
            std::errc::no_such_file_or_directory);
}

TEST_F(ProgramLaunchTest, LaunchDoesNotWaitAndTheEndedChildIsCollectedBeforeItsEndIsTold) {
  const std::string go = dir_.path("go");
  const std::string done = dir_.path("done");
  const std::string waiter =
      program("waiter", "while [ ! -e '" + go + "' ]; do sleep 0.01; done\necho \"$@\" > '" + done +
                            "'\nexit 3\n");
  std::mutex mutex;
  std::optional<int> status;
  bool collectedWhenTold = false;
  // status is shared with the callback, so both sides touch it only under mutex.
  const auto pid = processes_.launch({waiter, "one argument"}, [&](int exitStatus) {
    std::lock_guard lock(mutex);
    status = exitStatus;
  });
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  // It is still waiting for the test: launch returned without waiting for it.
  EXPECT_FALSE(std::filesystem::exists(done));
  dir_.writeFile("go");
  ASSERT_TRUE(
      test::eventually([&] { return std::filesystem::exists(done); }, test::programPatience));
  ASSERT_TRUE(test::eventually(
      [&] {
        std::lock_guard lock(mutex);
        // Collected by then: no zombie is left under its id.
        collectedWhenTold = status && kill(*pid, 0) != 0 && errno == ESRCH;
        return status.has_value();
      },
      test::programPatience));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 3);
  EXPECT_TRUE(collectedWhenTold);
  EXPECT_EQ(processes_.launch({"relative"}, {}).error(), std::errc::invalid_argument);
}

} // namespace
} // namespace lmr::platform
