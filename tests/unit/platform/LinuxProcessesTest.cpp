#include "platform/linux/LinuxProcesses.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lmr::platform {
namespace {

using testing::Contains;
using testing::Field;
using testing::Not;

bool holds(const std::vector<ProcessInfo>& processes, ProcessId pid) {
  return std::any_of(processes.begin(), processes.end(),
                     [&](const ProcessInfo& process) { return process.pid == pid; });
}

class LinuxProcessesTest : public testing::Test {
protected:
  LinuxProcesses processes_;
};

TEST_F(LinuxProcessesTest, RunPassesEveryArgumentAsItIsAndReadsTheOutput) {
  const std::string text = "it's $(id); `rm -rf x` | cat > y & echo \"z\"";
  const auto output = processes_.run({"/bin/echo", text, "second"});
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(output->standardOutput, text + " second\n");
  EXPECT_EQ(output->exitStatus, 0);
}

TEST_F(LinuxProcessesTest, RunReportsTheExitStatusAndGivesTheChildNoInput) {
  const auto failed = processes_.run({"/bin/false"});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->exitStatus, 1);
  // cat would wait for ever on an inherited terminal; /dev/null ends it at once.
  const auto cat = processes_.run({"/bin/cat"});
  ASSERT_TRUE(cat.has_value());
  EXPECT_EQ(cat->standardOutput, "");
}

TEST_F(LinuxProcessesTest, RunRefusesWhatIsNotAnAbsoluteProgram) {
  EXPECT_EQ(processes_.run({}).error(), std::errc::invalid_argument);
  EXPECT_EQ(processes_.run({"echo", "x"}).error(), std::errc::invalid_argument);
  EXPECT_EQ(processes_.run({"/nonexistent/program"}).error(), std::errc::no_such_file_or_directory);
}

TEST_F(LinuxProcessesTest, ListShowsThisProcessWithItsUsersAndName) {
  std::ifstream commFile("/proc/self/comm");
  std::string name;
  std::getline(commFile, name);
  const std::vector<ProcessInfo> all = processes_.list();
  const auto self = std::find_if(
      all.begin(), all.end(), [](const ProcessInfo& process) { return process.pid == ::getpid(); });
  ASSERT_NE(self, all.end());
  EXPECT_EQ(self->realUid, ::getuid());
  EXPECT_EQ(self->effectiveUid, ::geteuid());
  EXPECT_EQ(self->name, name);
  EXPECT_THAT(self->commandLine, testing::HasSubstr(name));
}

// Only the paths themselves count: a file open below a folder does not hold the folder.
TEST_F(LinuxProcessesTest, HoldingFindsWhatUsesThePathsThemselves) {
  const test::TempDir root;
  root.writeFile("L.photoslibrary/database/photos.db", "x");
  root.writeFile("L.photoslibrary/Masters/a.jpg", "x");
  root.makeDirectories("L.photoslibrary2");
  root.makeSymlink(root.path("L.photoslibrary"), "link");
  const std::string library = root.path("L.photoslibrary");
  const std::string database = library + "/database/photos.db";
  const int file = ::open(database.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);

  EXPECT_TRUE(holds(processes_.holding({database}), ::getpid()));
  EXPECT_TRUE(holds(processes_.holding({library + "/Masters/a.jpg", database}), ::getpid()));
  EXPECT_TRUE(holds(processes_.holding({root.path("link/database/photos.db")}), ::getpid()));
  EXPECT_FALSE(holds(processes_.holding({library}), ::getpid()));
  EXPECT_FALSE(holds(processes_.holding({library + "/Masters/a.jpg"}), ::getpid()));
  ::close(file);
  EXPECT_FALSE(holds(processes_.holding({database}), ::getpid()));

  const int folder = ::open(library.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_TRUE(holds(processes_.holding({library}), ::getpid()));
  EXPECT_TRUE(holds(processes_.holding({library + "/"}), ::getpid()));
  EXPECT_TRUE(holds(processes_.holding({root.path("link")}), ::getpid()));
  EXPECT_FALSE(holds(processes_.holding({root.path("L.photoslibrary2")}), ::getpid()));
  EXPECT_FALSE(holds(processes_.holding({database}), ::getpid()));
  ::close(folder);
  EXPECT_TRUE(processes_.holding({"/"}).empty());
  EXPECT_TRUE(processes_.holding({}).empty());
}

TEST_F(LinuxProcessesTest, SignalReachesOneProcessAndRefusesGroupsAndInit) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  EXPECT_FALSE(processes_.signal(child, SIGKILL));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // Signal 0 only asks whether the process exists, so a broken refusal would harm nobody.
  for (const ProcessId pid : {1, 0, -1, -getpid()}) {
    EXPECT_EQ(processes_.signal(pid, 0), std::errc::operation_not_permitted) << pid;
  }
  EXPECT_EQ(processes_.signal(child, 0), std::errc::no_such_process);
  EXPECT_EQ(processes_.currentProcessId(), ::getpid());
}

} // namespace
} // namespace lmr::platform
