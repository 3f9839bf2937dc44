/*
 * Starts the daemon executable as a child process with its own LMR_ROOT, and can send its standard
 * error to a file and drop it to another uid first. The object then follows that child by pid.
 * running, waitForExit and waitForSocket poll every 10 ms. Their non-blocking reap records how the
 * child ended in exited_ and sets pid_ to -1. The log helpers reread the whole log file on each
 * call. They split it into messages at lines that begin with a log date and strip each message's
 * date and source prefix.
 */
#include "support/DaemonProcess.h"

#include "support/Eventually.h"
#include "support/LogCapture.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace lmr::test {

namespace {

using namespace std::chrono_literals;

// How often a wait looks again at what it waits for.
constexpr auto pollInterval = 10ms;

// Copies the test's environment without any LMR_ROOT entry and then appends one, so the child sees
// exactly one LMR_ROOT even when the test process has its own.
std::vector<std::string> environmentWithRoot(const std::string& root) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("LMR_ROOT=")) {
      environment.emplace_back(*entry);
    }
  }
  environment.push_back("LMR_ROOT=" + root);
  return environment;
}

// The pointers point into the strings' own buffers, and execve needs a null-terminated array.
// `strings` must stay alive and unchanged until the exec, which is why start keeps both vectors as
// locals across the fork.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Example: a date-prefixed "<BG> File.cpp run[42]: started" loses its date and then everything up
// to the first "]: ", leaving "started". A line that doesn't start with '<', or that has no "]: ",
// keeps that part.
std::string stripPrefixes(std::string line) {
  // "<date>: <tag> file function[line]: message"
  constexpr std::size_t dateLength = std::string_view("2024-05-01 13:45:07 +0000: ").size();
  if (LogCapture::startsWithLogDate(line)) {
    line.erase(0, std::min(dateLength, line.size()));
  }
  const std::size_t end = line.find("]: ");
  if (line.starts_with('<') && end != std::string::npos) {
    line.erase(0, end + 3);
  }
  return line;
}

} // namespace

DaemonProcess::DaemonProcess(std::string executable, std::string root)
    : executable_(std::move(executable)), root_(std::move(root)) {}

// A blocking waitpid after SIGKILL collects the child, so no zombie is left; pid_ is positive only
// while the child is not yet reaped.
DaemonProcess::~DaemonProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string DaemonProcess::supportFolder(const std::string& root) {
  return root + "/Library/Application Support/com.northwick.lmr";
}

std::string DaemonProcess::socketPath(const std::string& root) {
  return supportFolder(root) + "/com.northwick.lmr.socket";
}

std::string DaemonProcess::logPath(const std::string& root) {
  return supportFolder(root) + "/log/LMRd.log";
}

std::string DaemonProcess::storePath(const std::string& root) {
  return supportFolder(root) + "/LMR.sqlite";
}

void DaemonProcess::enableLog() const {
  std::error_code error;
  // Errors are kept in `error` rather than thrown; opening in append mode creates the file without
  // truncating a log that is already there.
  std::filesystem::create_directories(std::filesystem::path(logPath()).parent_path(), error);
  std::ofstream(logPath(), std::ios::app).close();
}

std::vector<std::string> DaemonProcess::logMessages() const {
  std::ifstream stream(logPath(), std::ios::binary);
  std::ostringstream read;
  read << stream.rdbuf();
  const std::string content = std::move(read).str();
  std::vector<std::string> messages;
  std::string_view rest = content;
  while (!rest.empty()) {
    // find gives npos for a last line without a newline, and the min turns that into the end of
    // the content.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // A dated line starts a new message, and an undated one continues the previous one. Example:
    // "<date>: <BG> f g[1]: a" followed by "  b" gives one message, "a\n  b". The very first line
    // always starts a message, even without a date.
    if (LogCapture::startsWithLogDate(line) || messages.empty()) {
      messages.push_back(stripPrefixes(std::string(line)));
    } else {
      messages.back().append("\n").append(line);
    }
  }
  return messages;
}

bool DaemonProcess::logged(const std::string& text) const {
  const std::vector<std::string> messages = logMessages();
  return std::any_of(messages.begin(), messages.end(), [&](const std::string& message) {
    return message.find(text) != std::string::npos;
  });
}

bool DaemonProcess::waitForLogLine(const std::string& text,
                                   std::chrono::milliseconds patience) const {
  // Each try rereads and re-splits the whole log file.
  return eventually([&] { return logged(text); }, patience, pollInterval);
}

// Everything the child needs is built before the fork, so the child only opens, duplicates, sets
// ids, execs and exits. Any failure in the child, exec included, ends it with status 127, while
// start has already returned true.
bool DaemonProcess::start(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{executable_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = environmentWithRoot(root_);
  std::vector<char*> argvPointers = pointersTo(argv);
  std::vector<char*> environmentPointers = pointersTo(environment);
  // Read before the fork, so the child can tell whether its parent died before the death signal
  // was set.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    return false;
  }
  if (pid == 0) {
    // The program ends with the test process, even one that aborts: one left behind would keep
    // the test runner's output open, and the runner waiting for it, for ever. Only calls that
    // are safe after a fork are made here.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended between the fork and prctl, the child has been reparented and would
    // never get the signal, so it leaves at once.
    if (::getppid() != parent) {
      ::_exit(127);
    }
    if (!standardErrorPath_.empty()) {
      const int error = ::open(standardErrorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (error < 0 || ::dup2(error, STDERR_FILENO) < 0) {
        ::_exit(127);
      }
      ::close(error);
    }
    // Groups go before the uid: once the uid is dropped, the process may no longer change its
    // groups. The gid used is the same number as the uid.
    if (uid_ && (::setgroups(0, nullptr) != 0 || ::setresgid(*uid_, *uid_, *uid_) != 0 ||
                 ::setresuid(*uid_, *uid_, *uid_) != 0)) {
      ::_exit(127);
    }
    ::execve(executable_.c_str(), argvPointers.data(), environmentPointers.data());
    ::_exit(127);
  }
  pid_ = pid;
  // Cleared so that an end recorded for an earlier run isn't reported for this one.
  exited_.reset();
  return true;
}

bool DaemonProcess::waitForSocket(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // Connecting is tried before the deadline check, so a socket that is already ready counts even
    // when no patience is left.
    if (ProtocolClient(socketPath()).connected()) {
      return true;
    }
    // running() reaps a child that has ended, so a daemon that crashed ends the wait at once
    // instead of after the full patience.
    if (!running() || std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(pollInterval);
  }
}

bool DaemonProcess::startAndWaitForSocket() {
  return start() && waitForSocket();
}

bool DaemonProcess::limitOpenFiles(unsigned long limit) const {
  const rlimit value{limit, limit};
  // Sets both the soft and hard limit to `limit`; false without a child or when prlimit fails.
  return pid_ > 0 && ::prlimit(pid_, RLIMIT_NOFILE, &value, nullptr) == 0;
}

bool DaemonProcess::reap() {
  if (pid_ <= 0) {
    // Without a child, this reports whether an end was recorded earlier, so calls after a
    // successful reap keep returning true.
    return exited_.has_value();
  }
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs; that, or any error, counts as not
  // ended.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) {
    return false;
  }
  // A normal exit fills status; otherwise signal holds the terminating signal, or 0 when the
  // status shows neither.
  exited_ = WIFEXITED(status) ? Exit{WEXITSTATUS(status), 0}
                              : Exit{std::nullopt, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  pid_ = -1;
  return true;
}

std::optional<DaemonProcess::Exit> DaemonProcess::waitForExit(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!reap()) {
    // No pid and nothing reaped means nothing was ever started, so there is nothing to wait for.
    if (pid_ <= 0 || std::chrono::steady_clock::now() > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(pollInterval);
  }
  return exited_;
}

bool DaemonProcess::running() {
  // Calling this also records the end of a child that has just exited.
  return pid_ > 0 && !reap();
}

} // namespace lmr::test
