/*
 * Tests LinuxPhotosApplication against a fake process table. It checks when Photos counts as
 * running, judged by command lines, and which processes a force quit kills or reports as refused.
 * It also checks the error that reopening gives. The last test uses the host's real process list.
 */
#include "platform/linux/LinuxPhotosApplication.h"

#include "platform/linux/LinuxProcesses.h"
#include "support/FakeProcesses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace lmr::platform {
namespace {

using testing::ElementsAre;

// The uid that owns the processes a force quit is asked about; 502 in the force-quit test is
// another user's.
constexpr uid_t kOwner = 501;

struct RunningCase {
  const char* name;
  std::vector<std::string> commandLines;
  bool running;
};

// Lets gtest name a case by its name in failure output.
void PrintTo(const RunningCase& value, std::ostream* out) {
  *out << value.name;
}

class PhotosRunning : public testing::TestWithParam<RunningCase> {};

TEST_P(PhotosRunning, CountsCommandLinesHoldingTheBundleExceptGrep) {
  auto processes = std::make_shared<test::FakeProcesses>();
  // Fake ids start at 100 and rise by one per command line, so each process is distinct.
  ProcessId pid = 100;
  for (const std::string& commandLine : GetParam().commandLines) {
    processes->addProcess({pid++, kOwner, kOwner, "x", commandLine});
  }
  EXPECT_EQ(LinuxPhotosApplication(processes).isRunning(), GetParam().running);
}

// A path that starts like the bundle but has no Photos.app in it is not counted, and a grep whose
// pattern holds the bundle name is left out.
INSTANTIATE_TEST_SUITE_P(
    LinuxPhotosApplication, PhotosRunning,
    testing::Values(RunningCase{"nothing", {"/sbin/init", "bash"}, false},
                    RunningCase{
                        "theApplication", {"/Applications/Photos.app/Contents/MacOS/Photos"}, true},
                    RunningCase{"aHelperInsideTheBundle",
                                {"/Applications/Photos.app/Contents/XPCServices/helper"},
                                true},
                    RunningCase{"onlyAGrep", {"grep Photos.app"}, false},
                    RunningCase{"anotherName", {"/Applications/Photos Library Tool"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinuxPhotosApplication, ForceQuitKillsOnlyTheOwnersProcessesNamedPhotos) {
  auto processes = std::make_shared<test::FakeProcesses>();
  processes->addProcess({10, kOwner, kOwner, "Photos", "/Applications/Photos.app/Photos"});
  processes->addProcess({11, 502, 502, "Photos", "/Applications/Photos.app/Photos"});
  processes->addProcess({12, kOwner, kOwner, "PhotosAgent", ""});
  processes->addProcess({13, kOwner, kOwner, "photos", ""});
  processes->addProcess({14, kOwner, kOwner, "Photos", "renamed"});

  const SignalOutcome outcome = LinuxPhotosApplication(processes).forceQuit(kOwner);

  // Only 10 and 14 are killed, in table order. 11 belongs to another user, 12 and 13 differ in
  // name, and 14 matches by name although its command line differs.
  EXPECT_THAT(processes->signals(), ElementsAre(std::pair{10, SIGKILL}, std::pair{14, SIGKILL}));
  EXPECT_THAT(outcome.signalled, ElementsAre(10, 14));
  // The other user's process is reported as refused, not skipped in silence; 12 and 13 appear in
  // neither list.
  ASSERT_EQ(outcome.refused.size(), 1u);
  EXPECT_EQ(outcome.refused[0].pid, 11);
}

TEST(LinuxPhotosApplication, ReopeningReportsThatThereIsNoApplication) {
  const std::error_code error =
      LinuxPhotosApplication(std::make_shared<test::FakeProcesses>()).reopen(kOwner);
  // The error carries its own message naming the application.
  EXPECT_EQ(error, PhotosApplicationErrc::applicationNotFound);
  EXPECT_EQ(error.message(), "Unable to find application named 'Photos'");
}

TEST(LinuxPhotosApplication, OnThisHostPhotosIsNotRunning) {
  // Uses the real process list, where no Photos bundle is expected to run.
  EXPECT_FALSE(LinuxPhotosApplication(std::make_shared<LinuxProcesses>()).isRunning());
}

} // namespace
} // namespace lmr::platform
