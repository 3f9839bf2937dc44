/*
 * Checks that signalProcessesOf, given a list of candidate processes, signals only those both of
 * whose ids are the owner's, skipping process 1 and the daemon itself. It sorts each candidate
 * into signalled, refused or failed.
 */
#include "platform/Processes.h"

#include "support/FakeProcesses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

namespace lmr::platform {
namespace {

using testing::ElementsAre;
using testing::Field;

constexpr uid_t kProcessOwner = 501;
constexpr uid_t kOther = 502;

TEST(SignalProcessesOf, SignalsOnlyTheOwnersOwnProcesses) {
  test::FakeProcesses processes;
  // Signalling pid 30 fails as if it had already gone, so it lands in failed, not signalled.
  processes.failSignal(30, std::make_error_code(std::errc::no_such_process));
  const std::vector<ProcessInfo> candidates{
      {10, kProcessOwner, kProcessOwner, "mine", ""},
      {11, kOther, kOther, "theirs", ""},
      {12, kProcessOwner, 0, "setuid root", ""},
      {13, 0, kProcessOwner, "root acting as owner", ""},
      {1, kProcessOwner, kProcessOwner, "init", ""},
      {test::FakeProcesses::kCurrentProcessId, kProcessOwner, kProcessOwner, "daemon", ""},
      {30, kProcessOwner, kProcessOwner, "gone", ""},
      {10, kProcessOwner, kProcessOwner, "mine again", ""},
  };

  const SignalOutcome outcome = signalProcessesOf(processes, kProcessOwner, candidates, SIGKILL);

  // pid 10 appears twice yet is signalled once, and the refused ones are never signalled at all.
  EXPECT_THAT(processes.signals(), ElementsAre(std::pair{10, SIGKILL}, std::pair{30, SIGKILL}));
  EXPECT_THAT(outcome.signalled, ElementsAre(10));
  EXPECT_THAT(outcome.refused,
              ElementsAre(Field(&ProcessInfo::pid, 11), Field(&ProcessInfo::pid, 12),
                          Field(&ProcessInfo::pid, 13), Field(&ProcessInfo::pid, 1),
                          Field(&ProcessInfo::pid, test::FakeProcesses::kCurrentProcessId)));
  ASSERT_EQ(outcome.failed.size(), 1u);
  EXPECT_EQ(outcome.failed[0].first, 30);
}

} // namespace
} // namespace lmr::platform
