/*
 * Answers the Photos questions from the process list: isRunning() scans command lines, forceQuit()
 * sends SIGKILL through signalProcessesOf to processes whose name matches exactly, and reopen()
 * always fails.
 */
#include "platform/linux/LinuxPhotosApplication.h"

#include <signal.h>

#include <algorithm>
#include <string_view>

namespace lmr::platform {

namespace {
constexpr std::string_view kBundleName = "Photos.app";
constexpr std::string_view kProcessName = "Photos";
} // namespace

bool LinuxPhotosApplication::isRunning() const {
  const std::vector<ProcessInfo> processes = processes_->list();
  return std::any_of(processes.begin(), processes.end(), [](const ProcessInfo& process) {
    // Lines containing "grep" are skipped, so a search for the bundle name does not count as
    // Photos running.
    return process.commandLine.find(kBundleName) != std::string::npos &&
           process.commandLine.find("grep") == std::string::npos;
  });
}

SignalOutcome LinuxPhotosApplication::forceQuit(uid_t owner) const {
  std::vector<ProcessInfo> named;
  for (ProcessInfo& process : processes_->list()) {
    if (process.name == kProcessName) {
      named.push_back(std::move(process));
    }
  }
  return signalProcessesOf(*processes_, owner, named, SIGKILL);
}

std::error_code LinuxPhotosApplication::reopen(uid_t /*owner*/) const {
  return PhotosApplicationErrc::applicationNotFound;
}

} // namespace lmr::platform
