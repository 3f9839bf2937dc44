/*
 * Stands in for the platform process table. The test fills processes_ and holders_ and arranges
 * signal failures. The code under test then lists, queries and signals processes, and each such
 * call appends to a record that the test reads back through signals(), holdingQueries() and
 * runs(). One mutex guards every member, so the fake may be shared across threads. The record
 * vectors are mutable because the recording calls are const overrides.
 */
#include "support/FakeProcesses.h"

#include <algorithm>

namespace lmr::test {

void FakeProcesses::addProcess(platform::ProcessInfo process) {
  const std::lock_guard lock(mutex_);
  processes_.push_back(std::move(process));
}

void FakeProcesses::setHolding(platform::FileIdentity file, std::vector<platform::ProcessId> pids) {
  const std::lock_guard lock(mutex_);
  // Each call adds another entry rather than replacing one, so pids given for the same file in two
  // calls both count.
  holders_.emplace_back(file, std::move(pids));
}

void FakeProcesses::failSignal(platform::ProcessId pid, std::error_code error) {
  const std::lock_guard lock(mutex_);
  // A later call for the same pid replaces the error. The signal is still recorded when it fails.
  signalFailures_[pid] = error;
}

std::vector<std::pair<platform::ProcessId, int>> FakeProcesses::signals() const {
  const std::lock_guard lock(mutex_);
  return signals_;
}

std::vector<std::vector<platform::FileIdentity>> FakeProcesses::holdingQueries() const {
  const std::lock_guard lock(mutex_);
  return holdingQueries_;
}

std::vector<std::vector<std::string>> FakeProcesses::runs() const {
  const std::lock_guard lock(mutex_);
  return runs_;
}

std::expected<platform::ProgramOutput, std::error_code>
FakeProcesses::run(const std::vector<std::string>& arguments) const {
  const std::lock_guard lock(mutex_);
  runs_.push_back(arguments);
  return std::unexpected{std::make_error_code(std::errc::no_such_file_or_directory)};
}

std::expected<platform::ProgramOutputs, std::error_code>
FakeProcesses::execute(const std::vector<std::string>& arguments) const {
  const std::lock_guard lock(mutex_);
  runs_.push_back(arguments);
  return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

std::expected<platform::ProcessId, std::error_code>
FakeProcesses::launch(const std::vector<std::string>& arguments, EndHandler) const {
  const std::lock_guard lock(mutex_);
  runs_.push_back(arguments);
  return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

std::vector<platform::ProcessInfo> FakeProcesses::list() const {
  const std::lock_guard lock(mutex_);
  return processes_;
}

std::vector<platform::HeldProcess>
FakeProcesses::holding(const std::vector<platform::FileIdentity>& files) const {
  const std::lock_guard lock(mutex_);
  holdingQueries_.push_back(files);
  std::vector<platform::HeldProcess> holders;
  // Results follow the order of addProcess. A pid named in setHolding but never added is not
  // reported.
  for (const platform::ProcessInfo& process : processes_) {
    const bool holds = std::any_of(holders_.begin(), holders_.end(), [&](const auto& held) {
      // Example: with setHolding(f, {7, 9}) and only process 7 added, holding({f}) yields process
      // 7 alone and holding({g}) yields nothing.
      return std::find(files.begin(), files.end(), held.first) != files.end() &&
             std::find(held.second.begin(), held.second.end(), process.pid) != held.second.end();
    });
    if (holds) {
      holders.push_back({process, platform::UniqueFd()});
    }
  }
  return holders;
}

std::error_code FakeProcesses::signal(platform::ProcessId pid, int signal) const {
  const std::lock_guard lock(mutex_);
  signals_.emplace_back(pid, signal);
  const auto failure = signalFailures_.find(pid);
  return failure == signalFailures_.end() ? std::error_code() : failure->second;
}

std::error_code FakeProcesses::signal(const platform::HeldProcess& process, int signal) const {
  return this->signal(process.info.pid, signal);
}

} // namespace lmr::test
