#pragma once

#include "platform/Processes.h"

namespace lmr::platform {

// Programs started with posix_spawn; the process table read from /proc.
class LinuxProcesses final : public Processes {
public:
  std::expected<ProgramOutput, std::error_code>
  run(const std::vector<std::string>& arguments) const override;
  std::expected<ProgramOutputs, std::error_code>
  execute(const std::vector<std::string>& arguments) const override;
  std::expected<ProcessId, std::error_code> launch(const std::vector<std::string>& arguments,
                                                   EndHandler whenEnded) const override;
  std::vector<ProcessInfo> list() const override;
  std::vector<ProcessInfo> holding(std::string_view path) const override;
  std::error_code signal(ProcessId pid, int signal) const override;
  ProcessId currentProcessId() const override;
};

// Runs a program as LinuxProcesses::run does.
std::expected<ProgramOutput, std::error_code>
spawnAndRead(const std::vector<std::string>& arguments);

} // namespace lmr::platform
