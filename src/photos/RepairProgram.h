#pragma once

#include "photos/RepairMessages.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lmr::platform {
class ProgramConversation;
} // namespace lmr::platform

namespace lmr::photos {

// The program that edits a library's databases as their owner: "LMRPhotosRepair", beside the
// running executable (the build tree puts it beside LMRd, the installation in the same folder).
std::string repairProgramPath();
// Makes repairProgramPath() give `path` from now on (test programs, which live elsewhere).
void setRepairProgramForTesting(std::string path);

// How long the daemon waits for the program beyond the edit's own time bound (its start, its
// reading of the library's schema), and the most it reads of an answer.
inline constexpr std::chrono::seconds kRepairProgramGrace{15};
inline constexpr std::size_t kLargestRepairAnswer = std::size_t{16} << 20;

// Why a repair was not done when its purge was cancelled.
inline constexpr std::string_view kRepairCancelled = "the purge was cancelled";

// One run of the repair program for a library, in two steps around the removal of its masters,
// so that every refusal that depends on the library's files or on the program running comes
// before any master goes. The program is killed when a step runs past the request's time bound
// and the grace, answers more than the largest answer, is seen stopped (its owner may signal it)
// for more than a couple of seconds in all, or `isCancelled` answers true while it runs (within a
// tenth of a second; the failure is then kRepairCancelled, and its databases roll back its edits
// as they are next opened); a program that cannot start, ends without a whole answer or answers
// something malformed gives the sentence that says so. A run dropped before it finished ends its
// program, which has committed nothing.
class RepairProgramRun {
public:
  RepairProgramRun();
  ~RepairProgramRun();
  RepairProgramRun(const RepairProgramRun&) = delete;
  RepairProgramRun& operator=(const RepairProgramRun&) = delete;

  // Starts the program for `request` on the library the daemon holds open at `library` (handed
  // to the program, which makes it its root) and waits until it says whether it will repair it.
  // An answer that is `ready` means it checked the library and holds the edit of the request's
  // masters, not yet committed; any other is its last.
  std::expected<RepairAnswer, std::string> prepare(const RepairRequest& request, int library,
                                                   const std::function<bool()>& isCancelled);
  // Once the masters were removed: tells the ready program which of the request's went, and
  // gives its last answer (the edit committed for those, the derived files it removed).
  std::expected<RepairAnswer, std::string> finish(const std::vector<std::string>& removed,
                                                  const std::function<bool()>& isCancelled);

private:
  std::unique_ptr<platform::ProgramConversation> program_;
  std::chrono::milliseconds wait_{0};
};

// The program's side: reads the request on standard input, makes the library it was given its
// root, drops to its owner, checks the library and prepares the edit, says it is ready on
// standard output, and once told which masters went commits the edit for those, removes the
// derived files they named and writes its last answer. Gives the program's exit code.
int serveRepairRequest();

} // namespace lmr::photos
