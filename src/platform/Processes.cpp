#include "platform/Processes.h"

#include <algorithm>

namespace lmr::platform {

SignalOutcome signalProcessesOf(const Processes& processes, uid_t owner,
                                const std::vector<ProcessInfo>& candidates, int signal) {
  SignalOutcome outcome;
  const ProcessId self = processes.currentProcessId();
  for (const ProcessInfo& candidate : candidates) {
    const bool alreadySignalled = std::find(outcome.signalled.begin(), outcome.signalled.end(),
                                            candidate.pid) != outcome.signalled.end();
    if (alreadySignalled) {
      continue;
    }
    if (candidate.pid <= 1 || candidate.pid == self || candidate.realUid != owner ||
        candidate.effectiveUid != owner) {
      outcome.refused.push_back(candidate);
      continue;
    }
    if (const std::error_code error = processes.signal(candidate.pid, signal)) {
      outcome.failed.emplace_back(candidate.pid, error);
    } else {
      outcome.signalled.push_back(candidate.pid);
    }
  }
  return outcome;
}

} // namespace lmr::platform
