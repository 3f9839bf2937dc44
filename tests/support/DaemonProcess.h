#pragma once

#include "support/ProtocolClient.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lmr::test {

// The real LMRd, started as its own process with LMR_ROOT set to a test's folder. A process
// still running when the object goes is killed, so that no test leaves a daemon behind.
class DaemonProcess {
public:
  static constexpr std::chrono::seconds defaultPatience{30};

  // How a process ended.
  struct Exit {
    // Present when it exited; otherwise it was killed by `signal`.
    std::optional<int> status;
    int signal = 0;
  };

  DaemonProcess(std::string executable, std::string root);
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Where the daemon's files lie under a root.
  static std::string supportFolder(const std::string& root);
  static std::string socketPath(const std::string& root);
  static std::string logPath(const std::string& root);
  static std::string storePath(const std::string& root);

  std::string socketPath() const { return socketPath(root_); }
  std::string logPath() const { return logPath(root_); }
  const std::string& root() const { return root_; }

  // Creates the empty log file, which switches the daemon's logging on from its next start.
  void enableLog() const;
  // What the daemon logged so far, each line without its date and source prefix ("<BG>
  // File.cpp function[42]: "). Lines are written asynchronously: read them after the daemon
  // ended, or wait for one with waitForLogLine.
  std::vector<std::string> logMessages() const;
  // Whether some logged line holds `text`, waiting for it at most `patience`.
  bool waitForLogLine(const std::string& text,
                      std::chrono::milliseconds patience = defaultPatience) const;
  bool logged(const std::string& text) const;

  // What the program writes to its standard error goes to the file at `path` from its next
  // start (instead of the test's own).
  void redirectStandardError(std::string path) { standardErrorPath_ = std::move(path); }
  // The program runs as `uid` (real, effective and saved uid, and the gid of the same number,
  // without supplementary groups) from its next start; the test must run as root.
  void runAs(uid_t uid) { uid_ = uid; }
  // Starts the program with these arguments (the program path comes first by itself).
  bool start(const std::vector<std::string>& arguments = {});
  // Waits until a client can connect; false when the process ended first or time ran out.
  bool waitForSocket(std::chrono::milliseconds patience = defaultPatience);
  // Starts without arguments and waits for the socket.
  bool startAndWaitForSocket();
  ProtocolClient connect() const { return ProtocolClient(socketPath()); }

  // Lowers the running daemon's limit of open descriptors (what it holds already stays open).
  bool limitOpenFiles(unsigned long limit) const;

  // Waits for the process to end; none while it still runs after `patience`.
  std::optional<Exit> waitForExit(std::chrono::milliseconds patience = defaultPatience);
  bool running();
  pid_t pid() const { return pid_; }

private:
  // Collects the end of the process once it has ended; whether it has.
  bool reap();

  std::string executable_;
  std::string root_;
  pid_t pid_ = -1;
  std::optional<Exit> exited_;
  std::string standardErrorPath_;
  std::optional<uid_t> uid_;
};

} // namespace lmr::test
