#pragma once

#include "platform/Processes.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lmr::test {

// A process table the test fills. Nothing is started or signalled: run(), execute() and launch()
// record the argument vector (in runs()) and fail (ENOENT), signal() records what would have been
// sent (through a held process or by id alike), and holding() answers for the files the test
// named, with processes held by no descriptor. Every call is recorded, so a test can
// show exactly which processes the code would have signalled.
class FakeProcesses final : public platform::Processes {
public:
  static constexpr platform::ProcessId kCurrentProcessId = 4242;

  void addProcess(platform::ProcessInfo process);
  // holding(files) gives the listed processes among `pids` when `file` is one of `files`.
  void setHolding(platform::FileIdentity file, std::vector<platform::ProcessId> pids);
  void failSignal(platform::ProcessId pid, std::error_code error);

  std::vector<std::pair<platform::ProcessId, int>> signals() const;
  // The files of each holding() call.
  std::vector<std::vector<platform::FileIdentity>> holdingQueries() const;
  std::vector<std::vector<std::string>> runs() const;

  std::expected<platform::ProgramOutput, std::error_code>
  run(const std::vector<std::string>& arguments) const override;
  std::expected<platform::ProgramOutputs, std::error_code>
  execute(const std::vector<std::string>& arguments) const override;
  std::expected<platform::ProcessId, std::error_code>
  launch(const std::vector<std::string>& arguments, EndHandler whenEnded) const override;
  std::vector<platform::ProcessInfo> list() const override;
  std::vector<platform::HeldProcess>
  holding(const std::vector<platform::FileIdentity>& files) const override;
  std::error_code signal(platform::ProcessId pid, int signal) const override;
  std::error_code signal(const platform::HeldProcess& process, int signal) const override;
  platform::ProcessId currentProcessId() const override { return kCurrentProcessId; }

private:
  mutable std::mutex mutex_;
  std::vector<platform::ProcessInfo> processes_;
  std::vector<std::pair<platform::FileIdentity, std::vector<platform::ProcessId>>> holders_;
  std::map<platform::ProcessId, std::error_code> signalFailures_;
  mutable std::vector<std::pair<platform::ProcessId, int>> signals_;
  mutable std::vector<std::vector<platform::FileIdentity>> holdingQueries_;
  mutable std::vector<std::vector<std::string>> runs_;
};

} // namespace lmr::test
