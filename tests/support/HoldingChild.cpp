/*
 * Forks a child that holds a file or folder and reports over a close-on-exec pipe whether it
 * managed to. The parent blocks on that one byte before returning.
 */
#include "support/HoldingChild.h"

#include "support/Eventually.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lmr::test {

HoldingChild::HoldingChild(const std::string& file, Use use, std::optional<uid_t> uid) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    return;
  }
  const char* path = file.c_str();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only calls that are safe after fork in a threaded process.
    bool holding = use == Use::openFile ? ::open(path, O_RDONLY) >= 0 : ::chdir(path) == 0;
    if (holding && uid) {
      // The gid is changed first, because after giving up the uid the process could no longer
      // change its gid.
      holding = ::setresgid(*uid, *uid, *uid) == 0 && ::setresuid(*uid, *uid, *uid) == 0;
    }
    const char byte = holding ? 'y' : 'n';
    const ssize_t written = ::write(ready[1], &byte, 1);
    (void)written;
    for (;;) {
      ::pause();
    }
  }
  ::close(ready[1]);
  char byte = 'n';
  // When the child dies without writing, its write end closes and read returns 0, which leaves
  // ready_ false.
  ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
  ::close(ready[0]);
}

HoldingChild::~HoldingChild() {
  if (pid_ > 0 && !collected_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int HoldingChild::end() {
  if (pid_ <= 0 || collected_) {
    return 0;
  }
  ::kill(pid_, SIGTERM);
  int status = 0;
  collected_ = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
  return collected_ && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

} // namespace lmr::test
