#pragma once

#include "foundation/ScanGroupName.h"
#include "store/MOScanGroup.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lmr {

class LMRData;

// The stored runs the background results are made of, for one user.
struct BackgroundScanRuns {
  // Per background group: the user's newest scan run of it.
  std::map<ScanGroupName, MOScanGroup> newestScans;
  // Per background group: the user's purge runs stored after that scan run, newest first.
  std::map<ScanGroupName, std::vector<MOScanGroup>> laterPurges;
};

// On the store's queue. The results are one user's: another user's runs never show in them,
// and without a user (nobody at the console) there are none.
BackgroundScanRuns readBackgroundScanResults(LMRData& data,
                                             const std::optional<std::string>& userName);

// The "backgroundScanResults" message: {"modules": [System, Leftovers, Applications,
// Duplicates]}, each the group's newest scan run with what the later purges removed taken out
// of it (its own size staying the scanned total), or, for a group never scanned, a placeholder
// of size 0 with a null "lastScanTimestamp" and no sub-groups.
nlohmann::json backgroundScanResultsMessage(const BackgroundScanRuns& runs);

} // namespace lmr
