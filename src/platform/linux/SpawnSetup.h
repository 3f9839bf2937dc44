#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace lmr::platform {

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

  // The child gets `outputFd` as its standard output (/dev/null for -1), `errorFd` as its
  // standard error (the caller's own for -1), /dev/null as its standard input, an empty signal
  // mask and the default action for every signal, whatever the caller's threads block or
  // ignore (SIGPIPE, the signals a program waits for on a thread of its own).
  int prepare(int outputFd, int errorFd = -1) {
    if (!attributesReady_ || !actionsReady_) {
      return ENOMEM;
    }
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigfillset(&defaults);
    int result = posix_spawnattr_setflags(
        &attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    if (result == 0) {
      result = posix_spawnattr_setsigmask(&attributes_, &empty);
    }
    if (result == 0) {
      result = posix_spawnattr_setsigdefault(&attributes_, &defaults);
    }
    if (result == 0) {
      result = outputFd >= 0 ? posix_spawn_file_actions_adddup2(&actions_, outputFd, STDOUT_FILENO)
                             : posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO,
                                                                "/dev/null", O_WRONLY, 0);
    }
    if (result == 0 && errorFd >= 0) {
      result = posix_spawn_file_actions_adddup2(&actions_, errorFd, STDERR_FILENO);
    }
    if (result == 0) {
      result = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    return result;
  }

  // After prepare(): the child leads a new session of its own, so that the caller's terminal
  // and the signals sent to the caller's session never reach it.
  int leadOwnSession() {
    short flags = 0;
    int result = posix_spawnattr_getflags(&attributes_, &flags);
    if (result == 0) {
      result =
          posix_spawnattr_setflags(&attributes_, static_cast<short>(flags | POSIX_SPAWN_SETSID));
    }
    return result;
  }

  // After prepare(): the child leads a new process group, so that it can be ended with every
  // program it started.
  int leadOwnProcessGroup() {
    short flags = 0;
    int result = posix_spawnattr_getflags(&attributes_, &flags);
    if (result == 0) {
      result = posix_spawnattr_setpgroup(&attributes_, 0);
    }
    if (result == 0) {
      result = posix_spawnattr_setflags(&attributes_,
                                        static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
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

// The argument vector as posix_spawn takes it; it points into `arguments`.
inline std::vector<char*> spawnArgv(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// Whether posix_spawn may be given this vector: a program named by an absolute path.
inline bool isStartable(const std::vector<std::string>& arguments) {
  return !arguments.empty() && !arguments.front().empty() && arguments.front().front() == '/';
}

// The exit code, or 128 plus the signal number when a signal ended the program.
inline int exitStatusOf(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : status;
}

} // namespace lmr::platform
