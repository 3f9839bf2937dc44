/*
 * Builds the background scan results message from the store in two steps that share only
 * BackgroundScanRuns. readBackgroundScanResults picks, for each background group, the user's
 * newest scan run and the purge runs created after it. backgroundScanResultsMessage then turns
 * each group into one module, merging those purges into the scan, or writing a placeholder when
 * the group has no scan. Only the read needs the store; the assembly works from the runs alone.
 */
#include "daemon/BackgroundScanResults.h"

#include "daemon/LMRBackgroundScanInitiator.h"
#include "foundation/RemoteMessageKey.h"
#include "foundation/RemoteMessageMethod.h"
#include "scan/ScanGroup.h"
#include "store/LMRData.h"

#include <variant>

namespace lmr {

namespace {

// Keeps only the scan group rows of the read, in their order, and moves them out; rows of any
// other kind are dropped.
std::vector<MOScanGroup> scanGroupRows(std::vector<StoredRow> rows) {
  std::vector<MOScanGroup> groups;
  groups.reserve(rows.size());
  for (StoredRow& row : rows) {
    if (auto* group = std::get_if<MOScanGroup>(&row)) {
      groups.push_back(std::move(*group));
    }
  }
  return groups;
}

nlohmann::json placeholder(ScanGroupName name) {
  namespace Key = RemoteMessageKey::BackgroundScanResults;
  return {{std::string(Key::moduleName), rawValue(name)},
          {std::string(Key::moduleSize), 0},
          {std::string(Key::lastScanTimestamp), nullptr},
          {std::string(Key::submodules), nlohmann::json::array()}};
}

// Each purge is merged in the order given, newest first as read; a null list means the scan is
// used unchanged.
nlohmann::json mergedGroup(const MOScanGroup& scan, const std::vector<MOScanGroup>* purges) {
  ScanGroup group(scan);
  if (purges != nullptr) {
    for (const MOScanGroup& purge : *purges) {
      group.mergeScanAndClean(ScanGroup(purge));
    }
  }
  return group.asDictionary();
}

} // namespace

BackgroundScanRuns readBackgroundScanResults(LMRData& data,
                                             const std::optional<std::string>& userName) {
  BackgroundScanRuns runs;
  // Without a user both maps stay empty, so the message shows a placeholder for every group.
  if (!userName) {
    return runs;
  }
  const std::string_view entity = LMRData::entityNames.scanGroup;
  for (const ScanGroupName name : LMRBackgroundScanInitiator::backgroundGroups) {
    const Predicate ofGroupAndUser = LMRData::ofGroup(rawValue(name)) && LMRData::ofUser(*userName);
    std::vector<MOScanGroup> newest = scanGroupRows(
        data.read(entity, "created", LMRData::desc, 1, ofGroupAndUser && LMRData::scanRuns()));
    if (newest.empty()) {
      continue;
    }
    MOScanGroup& scan = newest.front();
    // A scan run with no creation date gets no later purges merged into it.
    if (scan.created) {
      std::vector<MOScanGroup> purges = scanGroupRows(data.read(
          entity, "created", LMRData::desc, 0,
          ofGroupAndUser && LMRData::purgeRuns() && LMRData::createdAfter(*scan.created)));
      if (!purges.empty()) {
        runs.laterPurges.emplace(name, std::move(purges));
      }
    }
    runs.newestScans.emplace(name, std::move(scan));
  }
  return runs;
}

nlohmann::json backgroundScanResultsMessage(const BackgroundScanRuns& runs) {
  nlohmann::json modules = nlohmann::json::array();
  // Walking the fixed group list rather than the maps gives one module per group, always in that
  // list's order.
  for (const ScanGroupName name : LMRBackgroundScanInitiator::backgroundGroups) {
    const auto scan = runs.newestScans.find(name);
    if (scan == runs.newestScans.end()) {
      modules.push_back(placeholder(name));
      continue;
    }
    const auto purges = runs.laterPurges.find(name);
    modules.push_back(
        mergedGroup(scan->second, purges == runs.laterPurges.end() ? nullptr : &purges->second));
  }
  return {
      {std::string(RemoteMessageKey::method), rawValue(RemoteMessageMethod::backgroundScanResults)},
      {std::string(RemoteMessageKey::parameters),
       {{std::string(RemoteMessageKey::BackgroundScanResults::modules), std::move(modules)}}}};
}

} // namespace lmr
