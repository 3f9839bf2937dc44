/*
 * Tests LinuxProcesses against the real kernel. It runs programs with their arguments unchanged
 * and no input, and lists processes with their uids, name and command line. It finds processes
 * that hold given files by device and inode. It also signals single processes, either by id or
 * through a held process's handle. Children are forked or started so that there is something to
 * find and signal.
 */
#include "platform/linux/LinuxProcesses.h"

#include "support/HoldingChild.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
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

// True when any held process has the given pid.
bool holds(const std::vector<HeldProcess>& processes, ProcessId pid) {
  return std::any_of(processes.begin(), processes.end(),
                     [&](const HeldProcess& process) { return process.info.pid == pid; });
}

// lstat gives a link its own identity rather than its target's; the device and inode pair is what
// holding compares.
FileIdentity identityAt(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return {status.st_dev, status.st_ino};
}

class LinuxProcessesTest : public testing::Test {
protected:
  LinuxProcesses processes_;
};

TEST_F(LinuxProcessesTest, RunPassesEveryArgumentAsItIsAndReadsTheOutput) {
  // Full of shell syntax: the echo output only matches it exactly if no shell reads the argument.
  const std::string text = "it's $(id); `rm -rf x` | cat > y & echo \"z\"";
  const auto output = processes_.run({"/bin/echo", text, "second"});
  ASSERT_TRUE(output.has_value()) << output.error().message();
  // echo joins its arguments with one space and ends with a newline, hence " second\n".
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
  // An empty argument list and a bare program name are both refused rather than looked up; an
  // absolute path that does not exist fails with a different error.
  EXPECT_EQ(processes_.run({}).error(), std::errc::invalid_argument);
  EXPECT_EQ(processes_.run({"echo", "x"}).error(), std::errc::invalid_argument);
  EXPECT_EQ(processes_.run({"/nonexistent/program"}).error(), std::errc::no_such_file_or_directory);
}

TEST_F(LinuxProcessesTest, ListShowsThisProcessWithItsUsersAndName) {
  // /proc/self/comm holds the kernel's name for this process, which the listing must match.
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
  // The name may be shorter than the executable path, so it is only looked for inside the command
  // line.
  EXPECT_THAT(self->commandLine, testing::HasSubstr(name));
}

// Only the files themselves count, by device and inode: a file open below a folder does not hold
// the folder.
TEST_F(LinuxProcessesTest, HoldingFindsWhatUsesTheFilesThemselves) {
  const test::TempDir root;
  root.writeFile("L.photoslibrary/database/photos.db", "x");
  root.writeFile("L.photoslibrary/Masters/a.jpg", "x");
  root.makeDirectories("L.photoslibrary2");
  const std::string library = root.path("L.photoslibrary");
  const std::string databasePath = library + "/database/photos.db";
  const FileIdentity folder = identityAt(library);
  const FileIdentity database = identityAt(databasePath);
  const FileIdentity photo = identityAt(library + "/Masters/a.jpg");
  // A sibling whose name starts with the library's name; only its own identity can match it.
  const FileIdentity other = identityAt(root.path("L.photoslibrary2"));
  const int file = ::open(databasePath.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);

  EXPECT_TRUE(holds(processes_.holding({database}), ::getpid()));
  // A list matches a process when any one of its files is open there.
  EXPECT_TRUE(holds(processes_.holding({photo, database}), ::getpid()));
  EXPECT_FALSE(holds(processes_.holding({folder}), ::getpid()));
  // A file next to the open one is not held.
  EXPECT_FALSE(holds(processes_.holding({photo}), ::getpid()));
  ::close(file);
  // Once closed, the descriptor no longer counts, so each call reads the open files as they are
  // now.
  EXPECT_FALSE(holds(processes_.holding({database}), ::getpid()));

  // Opening the folder itself does make it held, and only that folder.
  const int opened = ::open(library.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  EXPECT_TRUE(holds(processes_.holding({folder}), ::getpid()));
  EXPECT_FALSE(holds(processes_.holding({other}), ::getpid()));
  EXPECT_FALSE(holds(processes_.holding({database}), ::getpid()));
  ::close(opened);
  // An empty list of files finds no process.
  EXPECT_TRUE(processes_.holding({}).empty());
}

// A held process is signalled through its own descriptor: once it has ended, a signal reaches
// nobody, whoever took its id since.
TEST_F(LinuxProcessesTest, AHeldProcessIsSignalledThroughItsHandleAndNeverOnceItEnded) {
  const test::TempDir root;
  root.writeFile("held", "x");
  // The child keeps the file open in another process; the test goes on only once it is ready.
  test::HoldingChild child(root.path("held"));
  ASSERT_TRUE(child.ready());
  const std::vector<HeldProcess> held = processes_.holding({identityAt(root.path("held"))});
  ASSERT_EQ(held.size(), 1u);
  // The held process carries a handle, used when it is signalled.
  EXPECT_TRUE(held[0].handle);
  EXPECT_EQ(held[0].info.realUid, ::getuid());

  // Success is an empty error code, hence EXPECT_FALSE.
  EXPECT_FALSE(processes_.signal(held[0], SIGKILL));
  EXPECT_EQ(child.end(), SIGKILL);
  // After the child ended and was collected, even signal 0 through the same handle reports no such
  // process.
  EXPECT_EQ(processes_.signal(held[0], 0), std::errc::no_such_process);
}

TEST_F(LinuxProcessesTest, SignalReachesOneProcessAndRefusesGroupsAndInit) {
  // The child waits in pause until a signal ends it; _exit keeps it from running the parent's test
  // code.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  EXPECT_FALSE(processes_.signal(child, SIGKILL));
  int status = 0;
  // Collecting the child frees its id and shows the killing signal.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // Signal 0 only asks whether the process exists, so a broken refusal would harm nobody.
  for (const ProcessId pid : {1, 0, -1, -getpid()}) {
    // Init (1), 0, -1 and the negated own pid, which kill would treat as groups or every process,
    // are all refused as not permitted.
    EXPECT_EQ(processes_.signal(pid, 0), std::errc::operation_not_permitted) << pid;
  }
  // The collected child no longer exists.
  EXPECT_EQ(processes_.signal(child, 0), std::errc::no_such_process);
  EXPECT_EQ(processes_.currentProcessId(), ::getpid());
}

} // namespace
} // namespace lmr::platform
