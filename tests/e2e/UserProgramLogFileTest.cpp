/*
 * Runs each user program as a non-root uid against a log file that root created with a given mode.
 * Where the mode lets that uid write, the program's start-up line must be appended after root's
 * line, and standard error must carry no refusal. Where it does not, standard error must name the
 * path and the failure, and the file must keep only root's line. In every case the program keeps
 * running and the file keeps its mode and root ownership.
 */
#include "LMRdFixture.h"
#include "support/Eventually.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace lmr::test {
namespace {

// A non-root uid, so the log file's permission bits for others decide what the program may do.
constexpr uid_t userID = 65534;

// A user's program (the menu bar helper or the agent) run as uid 65534 against a log file that
// root created: what it appends there, and what it says on standard error.
struct LogFileCase {
  const char* name;
  const char* program;
  // Applied to the log file before the program starts, and expected unchanged afterwards.
  mode_t mode;
  // A line the program logs at start, when it may log; else none and standard error says why.
  const char* line;
};

// Lets GoogleTest print a case by its name instead of its raw bytes.
void PrintTo(const LogFileCase& testCase, std::ostream* stream) {
  *stream << testCase.name;
}

// Reads the whole file as it is now; a file that cannot be opened yields an empty string, so the
// polls below simply try again.
std::string logFileContent(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return std::move(content).str();
}

class UserProgramLogFileTest : public testing::TestWithParam<LogFileCase> {
protected:
  // Each folder on the way to the log gets 0755, so the non-root uid can pass through them
  // whatever the umask gave them.
  UserProgramLogFileTest() {
    // The user reaches the log through the root's folders, as through "/Library/...".
    for (const char* folder : {"", "Library", "Library/Application Support",
                               "Library/Application Support/com.northwick.lmr",
                               "Library/Application Support/com.northwick.lmr/log"}) {
      root_.makeDirectories(folder);
      EXPECT_EQ(::chmod(root_.path(folder).c_str(), 0755), 0) << folder;
    }
  }

  std::string logPath() const {
    return DaemonProcess::supportFolder(root_.path()) + "/log/" + GetParam().program + ".log";
  }

  ScopedEnvironment noX11_{"DISPLAY", std::nullopt};
  ScopedEnvironment noWayland_{"WAYLAND_DISPLAY", std::nullopt};
  ScopedEnvironment noConsoleUser_{"LMR_CONSOLE_USER", ""};
  SandboxRoot root_;
  TempDir output_;
};

TEST_P(UserProgramLogFileTest, AppendsToAFileOfRootItMayWriteOrSaysWhyNot) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running the program as another uid needs root";
  }
  const LogFileCase& testCase = GetParam();
  // writeFile takes a path under the root: with root /r, logPath /r/A/log/X.log becomes
  // A/log/X.log, so the root and its slash are cut off.
  root_.writeFile(logPath().substr(root_.path().size() + 1), "root's line\n");
  // With 0622 the uid may write but not read the file; with 0644 it may only read, so opening for
  // append fails with Permission denied.
  ASSERT_EQ(::chmod(logPath().c_str(), testCase.mode), 0);
  const std::string said = output_.path("stderr");
  DaemonProcess program(std::string(LMR_BINARY_DIR) + "/apps/" + testCase.program + "/" +
                            testCase.program,
                        root_.path());
  program.redirectStandardError(said);
  program.runAs(userID);
  ASSERT_TRUE(program.start());

  if (testCase.line != nullptr) {
    EXPECT_TRUE(eventually(
        [&] { return logFileContent(logPath()).find(testCase.line) != std::string::npos; },
        DaemonProcess::defaultPatience))
        << "log: " << logFileContent(logPath()) << "\nstandard error: " << logFileContent(said);
    // The program appended rather than truncating or replacing the file.
    EXPECT_TRUE(logFileContent(logPath()).starts_with("root's line\n"));
    EXPECT_EQ(logFileContent(said).find("nothing is logged"), std::string::npos)
        << logFileContent(said);
  } else {
    const std::string refusal =
        logPath() + " cannot be opened for appending (Permission denied): nothing is logged to it";
    EXPECT_TRUE(eventually([&] { return logFileContent(said).find(refusal) != std::string::npos; },
                           DaemonProcess::defaultPatience))
        << logFileContent(said);
    EXPECT_EQ(logFileContent(logPath()), "root's line\n");
  }
  // Being refused its log must not be fatal: the program is still expected to run.
  EXPECT_TRUE(program.running()) << "the program ended";
  struct stat file {};
  ASSERT_EQ(::stat(logPath().c_str(), &file), 0);
  // Neither case may change the file's mode or owner, so the program must neither chmod nor
  // recreate it.
  EXPECT_EQ(file.st_mode & 07777, testCase.mode);
  EXPECT_EQ(file.st_uid, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserProgramLogFileTest,
    testing::Values(
        LogFileCase{"helperAppendsToAFileItMayOnlyWrite", "LMRMenuBarHelper", 0622,
                    "LMR Menu Bar Helper did finish launching"},
        LogFileCase{"agentAppendsToAFileItMayOnlyWrite", "LMRUserAgent", 0622,
                    "user agent started with version: 1.0.63"},
        LogFileCase{"helperSaysItCannotUseAFileItMayOnlyRead", "LMRMenuBarHelper", 0644, nullptr},
        LogFileCase{"agentSaysItCannotUseAFileItMayOnlyRead", "LMRUserAgent", 0644, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lmr::test
