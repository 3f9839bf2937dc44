/*
 * Signals a list of candidates for one owner, for plain process records and for held processes
 * alike. Both public overloads share one template, and small overloads of infoOf and sendTo pick
 * the record to check and the route to signal by for each candidate kind.
 */
#include "platform/Processes.h"

#include <algorithm>

namespace lmr::platform {

namespace {

const ProcessInfo& infoOf(const ProcessInfo& candidate) {
  return candidate;
}

const ProcessInfo& infoOf(const HeldProcess& candidate) {
  return candidate.info;
}

std::error_code sendTo(const Processes& processes, const ProcessInfo& candidate, int signal) {
  return processes.signal(candidate.pid, signal);
}

std::error_code sendTo(const Processes& processes, const HeldProcess& candidate, int signal) {
  return processes.signal(candidate, signal);
}

template <class Candidate>
SignalOutcome signalEachOf(const Processes& processes, uid_t owner,
                           const std::vector<Candidate>& candidates, int signal) {
  SignalOutcome outcome;
  const ProcessId self = processes.currentProcessId();
  for (const Candidate& each : candidates) {
    const ProcessInfo& candidate = infoOf(each);
    // Only pids already signalled are skipped, so a process listed twice gets one signal; a
    // duplicate that was refused or failed is recorded again.
    const bool alreadySignalled = std::find(outcome.signalled.begin(), outcome.signalled.end(),
                                            candidate.pid) != outcome.signalled.end();
    if (alreadySignalled) {
      continue;
    }
    // Checked on the record before anything is sent: a candidate with real uid equal to the owner
    // but effective uid 0, as under a setuid program, is refused.
    if (candidate.pid <= 1 || candidate.pid == self || candidate.realUid != owner ||
        candidate.effectiveUid != owner) {
      outcome.refused.push_back(candidate);
      continue;
    }
    // A failed send is kept with its pid, and the loop goes on with the rest.
    if (const std::error_code error = sendTo(processes, each, signal)) {
      outcome.failed.emplace_back(candidate.pid, error);
    } else {
      outcome.signalled.push_back(candidate.pid);
    }
  }
  return outcome;
}

} // namespace

SignalOutcome signalProcessesOf(const Processes& processes, uid_t owner,
                                const std::vector<ProcessInfo>& candidates, int signal) {
  return signalEachOf(processes, owner, candidates, signal);
}

SignalOutcome signalProcessesOf(const Processes& processes, uid_t owner,
                                const std::vector<HeldProcess>& candidates, int signal) {
  return signalEachOf(processes, owner, candidates, signal);
}

} // namespace lmr::platform
