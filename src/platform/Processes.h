#pragma once

#include "platform/FoundFile.h"
#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace lmr::platform {

using ProcessId = pid_t;

// One running process as the process table shows it.
struct ProcessInfo {
  ProcessId pid = 0;
  uid_t realUid = 0;
  uid_t effectiveUid = 0;
  // The process name the kernel keeps (what pkill matches; at most 15 bytes on Linux).
  std::string name;
  // The argument vector joined with blanks, as ps prints it; empty for kernel threads.
  std::string commandLine;

  bool operator==(const ProcessInfo&) const = default;
};

// A process as it was examined, held by a descriptor of its own (a pidfd) that was taken before
// the examination: a signal through it reaches that very process, or none once it has ended,
// never another process that took its id since.
struct HeldProcess {
  ProcessInfo info;
  UniqueFd handle;
};

// What a program wrote to its standard output and how it ended.
struct ProgramOutput {
  // The exit code, or 128 plus the signal number when a signal ended it.
  int exitStatus = 0;
  std::string standardOutput;
};

// Both outputs of a program that ran to its end.
struct ProgramOutputs {
  int exitStatus = 0;
  std::string standardOutput;
  std::string standardError;
};

// Starting programs and looking at and signalling the processes of the host. Programs are
// always started from an argument vector: no shell ever sees an argument.
class Processes {
public:
  virtual ~Processes() = default;

  // Starts the program at the absolute path `arguments[0]` (no search of PATH) with that
  // argument vector, standard input from /dev/null, standard error inherited; reads its
  // standard output until it closes and waits for the program to end. Fails (EINVAL) for an
  // empty vector or a relative path, or with the error that kept the program from starting.
  virtual std::expected<ProgramOutput, std::error_code>
  run(const std::vector<std::string>& arguments) const = 0;

  // Starts the program as run() does, with its standard error on a pipe of its own too; reads
  // both pipes while the program runs, so that a program that writes more than a pipe holds
  // does not stall, and waits for the program to end.
  virtual std::expected<ProgramOutputs, std::error_code>
  execute(const std::vector<std::string>& arguments) const = 0;

  // Told that a launched program ended, with its exit status as ProgramOutput gives it.
  using EndHandler = std::function<void(int exitStatus)>;

  // Starts the program at the absolute path `arguments[0]` with that argument vector and does
  // not wait for it: standard input and output on /dev/null, standard error, environment and
  // working folder the caller's. The child is collected when it ends, so it never lingers as a
  // zombie; `whenEnded` (when set) then runs on the thread that collected it. Gives its
  // process id.
  virtual std::expected<ProcessId, std::error_code>
  launch(const std::vector<std::string>& arguments, EndHandler whenEnded) const = 0;

  // Every process of the host; processes that end while the table is read are left out.
  virtual std::vector<ProcessInfo> list() const = 0;

  // The processes that use one of `files` itself (not what lies below a folder): as an open
  // descriptor, their working folder, their root folder or their executable, each compared by
  // device and inode, never by a path. Each process is held from before it is examined and given
  // only while it still runs afterwards, so the process held is the one examined.
  virtual std::vector<HeldProcess> holding(const std::vector<FileIdentity>& files) const = 0;

  // Sends `signal` to the one process `pid`. Ids that name a group or every process (0 and
  // below) and pid 1 are refused with EPERM without sending anything.
  virtual std::error_code signal(ProcessId pid, int signal) const = 0;
  // Sends `signal` through the held process's descriptor: ESRCH once that process has ended,
  // whatever runs with its id now. Pid 1 (and below) is refused with EPERM.
  virtual std::error_code signal(const HeldProcess& process, int signal) const = 0;

  // The id of the calling process.
  virtual ProcessId currentProcessId() const = 0;
};

// What signalProcessesOf did with each candidate.
struct SignalOutcome {
  std::vector<ProcessId> signalled;
  // Candidates that were not signalled because they do not run entirely as the owner, or are
  // pid 1 (or below) or the calling process.
  std::vector<ProcessInfo> refused;
  std::vector<std::pair<ProcessId, std::error_code>> failed;
};

// Sends `signal` to each candidate whose real and effective user are both `owner`, never to
// pid 1 (or below) and never to the calling process. A root process may signal anyone; this is
// how it limits itself to what the owner could have done to their own processes.
SignalOutcome signalProcessesOf(const Processes& processes, uid_t owner,
                                const std::vector<ProcessInfo>& candidates, int signal);
// The same for held processes, each signalled through its descriptor.
SignalOutcome signalProcessesOf(const Processes& processes, uid_t owner,
                                const std::vector<HeldProcess>& candidates, int signal);

} // namespace lmr::platform
