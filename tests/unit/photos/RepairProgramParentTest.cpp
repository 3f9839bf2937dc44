#include "photos/RepairMessages.h"
#include "photos/RepairProgram.h"
#include "platform/linux/ProgramExchange.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace lmr::test {
namespace {

// The limit of processor time of `pid`, in seconds, as its limits say it ("unlimited" is none).
std::string processorTimeLimit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  constexpr std::string_view name = "Max cpu time";
  while (std::getline(limits, line)) {
    if (line.starts_with(name)) {
      std::istringstream fields(line.substr(name.size()));
      std::string soft;
      fields >> soft;
      return soft;
    }
  }
  return {};
}

// The test collects the programs its children leave behind, so that it can see how they end.
class AdoptsOrphans {
public:
  AdoptsOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }
  ~AdoptsOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
  AdoptsOrphans(const AdoptsOrphans&) = delete;
  AdoptsOrphans& operator=(const AdoptsOrphans&) = delete;
};

} // namespace

// The repair program's parent (the daemon) dies while the program is held writing its answer
// to a full pipe, past its drop to the owner: the program is killed with it rather than left
// running where nothing waits for it.
TEST(RepairProgramParentTest, TheProgramEndsWithTheProcessThatStartedIt) {
  const TempDir root;
  const AdoptsOrphans adopts;
  photos::RepairRequest request;
  request.library = root.path("Pictures/Photos Library.photoslibrary");
  std::filesystem::create_directories(request.library);
  // The library held, as the daemon hands it to the program.
  const int library = ::open(request.library.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat held {};
  ASSERT_EQ(::fstat(library, &held), 0);
  request.identity = {held.st_dev, held.st_ino};
  request.owner = ::getuid();
  // Once it runs as its owner, the program limits its processor time to the edit's bound and the
  // grace: the sign, seen from outside, that it went past that point.
  request.limits.time = std::chrono::seconds(1000);
  const std::string limitOnceBounded =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(request.limits.time +
                                                                      photos::kRepairProgramGrace)
                         .count());

  int input[2];
  int output[2];
  int report[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const std::string encoded = photos::encodeRequest(request);
  ASSERT_EQ(::write(input[1], encoded.data(), encoded.size()),
            static_cast<ssize_t>(encoded.size()));
  ::close(input[1]);
  // A full pipe that nobody reads holds the program at its answer.
  ASSERT_EQ(::fcntl(output[1], F_SETFL, O_NONBLOCK), 0);
  const std::string page(4096, 'x');
  while (::write(output[1], page.data(), page.size()) > 0) {
  }
  ASSERT_EQ(::fcntl(output[1], F_SETFL, 0), 0);

  const char* program = LMR_PHOTOS_REPAIR_PROGRAM;
  char* const argv[] = {const_cast<char*>(program), nullptr};
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // Only calls that are safe after fork in a threaded process.
    const pid_t child = ::fork();
    if (child == 0) {
      if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0 ||
          (library == platform::kGivenDescriptor
               ? ::fcntl(library, F_SETFD, 0)
               : ::dup2(library, platform::kGivenDescriptor)) < 0) {
        ::_exit(127);
      }
      ::execv(program, argv);
      ::_exit(127);
    }
    const ssize_t written = ::write(report[1], &child, sizeof child);
    (void)written;
    for (;;) {
      ::pause();
    }
  }
  ::close(input[0]);
  ::close(output[1]);
  ::close(report[1]);
  ::close(library);
  pid_t child = -1;
  const bool reported = ::read(report[0], &child, sizeof child) == sizeof child && child > 0;
  ::close(report[0]);

  EXPECT_TRUE(reported &&
              eventually([&] { return processorTimeLimit(child) == limitOnceBounded; }));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  int status = 0;
  const bool ended =
      reported && eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  EXPECT_TRUE(ended);
  if (ended) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  } else if (reported) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::close(output[0]);
}

} // namespace lmr::test
