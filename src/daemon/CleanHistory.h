#pragma once

#include "models/Date.h"
#include "store/MOScanGroup.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lmr {

// What one group's purges add up to, while the "cleaningHistory" reply is built.
struct CleanHistory {
  std::string name;
  std::int64_t lastCleanedBytes = 0;
  std::int64_t totalCleanedBytes = 0;
  Date lastCleanedTimestamp;
};

// One entry per purged group, in the order of each group's first kept purge: the latest purge's
// size and time, and the sum of all its purges, the pruned ones included (held at the largest
// 64-bit value rather than wrapping). The "Memory" entry's total is the machine's physical
// memory instead of a sum. `purges` are the kept purge runs, oldest first; a run without a name
// counts for nothing. `pruned` is what the pruned runs of each group had cleaned.
std::vector<CleanHistory> cleanHistoryTable(const std::vector<PurgeRunSummary>& purges,
                                            const std::map<std::string, std::int64_t>& pruned,
                                            const std::function<std::uint64_t()>& physicalMemory);

// The parameters of the "cleaningHistory" reply: "modules" always, and
// "lastCompleteCleanTimestamp" when a complete clean is known.
nlohmann::json cleaningHistoryParameters(const std::vector<CleanHistory>& table,
                                         const std::optional<Date>& lastCompleteClean);

} // namespace lmr
