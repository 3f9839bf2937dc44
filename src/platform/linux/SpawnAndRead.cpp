/*
 * Starts a program named by an absolute path with its standard output on a pipe, reads everything
 * it writes until it closes the pipe, then reaps it and returns the text with its exit status.
 * SpawnSetup owns the posix_spawn objects for the one start and sets the child's descriptors and
 * signals. readAll drains the pipe, and exitStatusOf turns the wait status into one number. The
 * pipe is read before waitpid, and an error in either step ends the call only after the child is
 * reaped.
 */
#include "platform/UniqueFd.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/SystemCalls.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace lmr::platform {

namespace {

// posix_spawn's attribute and file-action objects, destroyed however the start ends.
class SpawnSetup {
public:
  SpawnSetup() {
    attributesReady_ = posix_spawnattr_init(&attributes_) == 0;
    actionsReady_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attributesReady_) {
      posix_spawnattr_destroy(&attributes_);
    }
    if (actionsReady_) {
      posix_spawn_file_actions_destroy(&actions_);
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child gets the pipe as its standard output, /dev/null as its standard input, an empty
  // signal mask and the default action for SIGPIPE, whatever the daemon's threads use.
  int prepare(int outputFd) {
    // An init that failed in the constructor leaves nothing to set, and that is reported as
    // ENOMEM.
    if (!attributesReady_ || !actionsReady_) {
      return ENOMEM;
    }
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // Without these flags posix_spawn ignores the mask and the default set given below.
    int result = posix_spawnattr_setflags(
        &attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    if (result == 0) {
      result = posix_spawnattr_setsigmask(&attributes_, &empty);
    }
    if (result == 0) {
      result = posix_spawnattr_setsigdefault(&attributes_, &defaults);
    }
    if (result == 0) {
      // The duplicate made on standard output loses close-on-exec, while the pipe's own
      // descriptor, opened with O_CLOEXEC, closes when the program starts.
      result = posix_spawn_file_actions_adddup2(&actions_, outputFd, STDOUT_FILENO);
    }
    if (result == 0) {
      result = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    return result;
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributesReady_ = false;
  bool actionsReady_ = false;
};

std::error_code readAll(int fd, std::string& out) {
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
      out.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (count == 0) {
      return {};
    } else if (errno != EINTR) {
      return lastError();
    }
  }
}

int exitStatusOf(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  // For example, a child killed by SIGKILL (9) gives 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : status;
}

} // namespace

std::expected<ProgramOutput, std::error_code>
spawnAndRead(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front().empty() || arguments.front().front() != '/') {
    return std::unexpected{std::make_error_code(std::errc::invalid_argument)};
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return std::unexpected{lastError()};
  }
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);

  SpawnSetup setup;
  if (const int result = setup.prepare(writeEnd.get()); result != 0) {
    return std::unexpected{std::error_code(result, std::generic_category())};
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) {
    // posix_spawn takes char* const[] but does not write through it; the pointers stay valid while
    // `arguments` lives.
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  pid_t child = 0;
  const int started = posix_spawn(&child, arguments.front().c_str(), setup.actions(),
                                  setup.attributes(), argv.data(), environ);
  if (started != 0) {
    return std::unexpected{std::error_code(started, std::generic_category())};
  }
  // Only the child may hold the write end now, so the read ends when the child closes it.
  writeEnd.reset();

  ProgramOutput output;
  // Reading before waiting matters: a child that fills the pipe blocks until it is read, so
  // waiting first could wait forever.
  const std::error_code readError = readAll(readEnd.get(), output.standardOutput);
  readEnd.reset();
  int status = 0;
  // The child is reaped even when the read failed, so that it does not linger as a zombie; the
  // read error is reported afterwards.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected{lastError()};
    }
  }
  if (readError) {
    return std::unexpected{readError};
  }
  output.exitStatus = exitStatusOf(status);
  return output;
}

} // namespace lmr::platform
