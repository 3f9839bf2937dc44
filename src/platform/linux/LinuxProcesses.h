#pragma once

#include "platform/Processes.h"

#include <chrono>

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
  std::vector<HeldProcess> holding(const std::vector<FileIdentity>& files) const override;
  std::error_code signal(ProcessId pid, int signal) const override;
  std::error_code signal(const HeldProcess& process, int signal) const override;
  ProcessId currentProcessId() const override;
};

// Whether a program started without waiting for it stays in the caller's session or leads one
// of its own.
enum class ChildSession { caller, own };

// Starts a program as LinuxProcesses::launch does, in the session asked for; `whenEnded`, if
// any, is called with its exit status once it has been collected.
std::expected<ProcessId, std::error_code>
launchProgram(const std::vector<std::string>& arguments, ChildSession session,
              Processes::EndHandler whenEnded = {});

// How a program run with a time limit ended.
enum class TimedRunEnd { ended, killedPastTheLimit };

// Starts a program as LinuxProcesses::launch does, in a process group of its own, and waits for
// it to end, for `limit` at most: past it the whole group is killed (SIGKILL) and the program
// collected.
std::expected<TimedRunEnd, std::error_code>
runProgramWithin(const std::vector<std::string>& arguments, std::chrono::milliseconds limit);

// Runs a program as LinuxProcesses::run does.
std::expected<ProgramOutput, std::error_code>
spawnAndRead(const std::vector<std::string>& arguments);

} // namespace lmr::platform
