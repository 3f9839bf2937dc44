#pragma once

#include "photos/RepairMessages.h"

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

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

// Runs the repair program for `request` on the library the daemon holds open at `library`
// (handed to the program, which makes it its root) and gives its answer, checked. The program is
// killed when it runs past the request's time bound and the grace, answers more than the largest
// answer, is seen stopped (its owner may signal it) for more than a couple of seconds in all, or
// `isCancelled` answers true while it runs (within a tenth of a second; the failure
// is then kRepairCancelled, and its databases roll back its edits as they are next opened); a
// program that cannot start, ends without a whole answer or answers something malformed gives
// the sentence that says so.
std::expected<RepairAnswer, std::string> runRepairProgram(const RepairRequest& request, int library,
                                                          const std::function<bool()>& isCancelled);

// The program's side: reads the request on standard input, makes the library it was given its
// root, drops to its owner, edits the databases, removes the derived files they named and writes
// the answer on standard output. Gives the program's exit code.
int serveRepairRequest();

} // namespace lmr::photos
