/*
 * Drives one group's sub-groups through scan and purge, handing each the group's preferences and
 * access fields just before it runs, and sums their bytes without wrapping. It also turns the
 * group into its reply dictionary and store record, and rebuilds it from a stored row. A group
 * that lists no sub-groups scans its name's defaults; an empty memory group purges one memory
 * sub-group.
 */
#include "scan/ScanGroup.h"

#include "scan/RestoredSize.h"

#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "photos/PhotosDBCleaner.h"
#include "scan/ByteSum.h"

#include <algorithm>
#include <utility>

namespace lmr {

namespace {

using SubName = IPCShared::ScanSubGroupName;

} // namespace

std::vector<SubName> defaultSubGroups(ScanGroupName name) {
  switch (name) {
  case ScanGroupName::system:
    return {SubName::userLog,   SubName::userCache, SubName::systemCache,
            SubName::systemLog, SubName::i18nApps,  SubName::i18nSystem};
  case ScanGroupName::leftovers:
    return {SubName::photosCache, SubName::trashBin, SubName::temporaryFiles,
            SubName::mailAttachments, SubName::appsLeftovers};
  case ScanGroupName::memory:
    return {SubName::memory};
  case ScanGroupName::duplicates:
    return {SubName::duplicates};
  case ScanGroupName::applications:
    return {SubName::applications};
  case ScanGroupName::bigFiles:
    return {SubName::bigFiles};
  // These groups have no default sub-groups, so a scan of one that lists none adds nothing and
  // totals 0.
  case ScanGroupName::threats:
  case ScanGroupName::archive:
  case ScanGroupName::extensions:
    return {};
  }
  return {};
}

ScanGroup::ScanGroup(ScanGroupName groupName, std::string userName,
                     std::vector<std::shared_ptr<ScanSubGroup>> scanSubGroups)
    : name(groupName), subgroups(std::move(scanSubGroups)), user(std::move(userName)) {}

// A missing or unknown stored name falls back to threats, whose defaults are empty.
ScanGroup::ScanGroup(const MOScanGroup& managedObject)
    : name(managedObject.name
               ? fromRawValue<ScanGroupName>(*managedObject.name).value_or(ScanGroupName::threats)
               : ScanGroupName::threats),
      size(restoredSize(managedObject.size)) {
  if (managedObject.created) {
    created = *managedObject.created;
  }
  // Each stored sub-group row is rebuilt in stored order; the group's user and path stay empty.
  subgroups.reserve(managedObject.scanSubGroups.size());
  for (const MOScanSubGroup& row : managedObject.scanSubGroups) {
    subgroups.push_back(std::make_shared<ScanSubGroup>(row));
  }
}

nlohmann::json ScanGroup::asDictionary() const {
  namespace Key = RemoteMessageKey::ScanResults;
  nlohmann::json submodules = nlohmann::json::array();
  for (const auto& subgroup : subgroups) {
    submodules.push_back(subgroup->asDictionary());
  }
  return {{std::string(Key::moduleName), rawValue(name)},
          {std::string(Key::moduleSize), size},
          {std::string(RemoteMessageKey::BackgroundScanResults::lastScanTimestamp),
           created.timeIntervalSince1970},
          {std::string(Key::submodules), std::move(submodules)}};
}

void ScanGroup::scan(const WorkItemPointer& dispatchWorkItem) {
  // Defaults are added once only: after the first scan the list is not empty, so a later scan
  // reuses them.
  if (subgroups.empty()) {
    for (const SubName subgroupName : defaultSubGroups(name)) {
      subgroups.push_back(std::make_shared<ScanSubGroup>(subgroupName, user, path));
    }
  }
  // Reset so a repeated scan does not add to the last total; a cancelled scan keeps the partial
  // sum.
  size = 0;
  for (const auto& subgroup : subgroups) {
    // Cancellation is permanent: once seen, every later sub-group is skipped as well.
    if (isCancelled(dispatchWorkItem)) {
      break;
    }
    // Copied just before each sub-group's scan, so each uses the group's current settings.
    subgroup->preferences = preferences;
    subgroup->readFor = readFor;
    subgroup->scanBounds = scanBounds;
    // addBytes saturates: a total of UINT64_MAX - 1 plus 5 stays UINT64_MAX instead of wrapping to
    // 3.
    size = addBytes(size, subgroup->scan(dispatchWorkItem, excludeLanguages));
  }
  created = Date::now();
}

bool ScanGroup::searchesNoPath() const {
  if (!path.empty()) {
    return false;
  }
  const auto searchesPath = [](SubName subgroup) {
    return subgroup == SubName::duplicates || subgroup == SubName::bigFiles;
  };
  if (subgroups.empty()) {
    const std::vector<SubName> defaults = defaultSubGroups(name);
    // A group with empty defaults (threats, archive, extensions) is not counted as path-only.
    return !defaults.empty() && std::ranges::all_of(defaults, searchesPath);
  }
  return std::ranges::all_of(subgroups,
                             [&](const auto& subgroup) { return searchesPath(subgroup->name); });
}

std::uint64_t ScanGroup::purge(const WorkItemPointer& dispatchWorkItem) {
  QLog("ScanGroup purging %@", rawValue(name));
  // Memory is purged even when no scan built a sub-group; it gets no user or path.
  if (name == ScanGroupName::memory && subgroups.empty()) {
    subgroups.push_back(std::make_shared<ScanSubGroup>(SubName::memory, "", ""));
  }
  const bool photosRunning =
      name == ScanGroupName::duplicates && photos::PhotosDBCleaner::photosRunning();
  if (!subgroups.empty()) {
    // With a single sub-group, front and back are the same, so it gets both flags.
    subgroups.back()->requireAdditionActionOnCleaningFinish = photosRunning;
    subgroups.front()->requireAdditionActionOnCleaningStart = photosRunning;
  }
  std::uint64_t total = 0;
  for (const auto& subgroup : subgroups) {
    subgroup->preferences = preferences;
    subgroup->readFor = readFor;
    subgroup->purgeFor = purgeFor;
    subgroup->purgeTrusted = purgeTrusted;
    total = addBytes(total, subgroup->purge(dispatchWorkItem));
    QLog("LastCleaned after subgroup: " + std::string(caseName(subgroup->name)) + " = " +
         std::to_string(total));
  }
  // Written only after every sub-group has purged, replacing the scanned total.
  size = total;
  return total;
}

ScanGroupRecord ScanGroup::record() const {
  ScanGroupRecord record;
  record.name = name;
  record.size = size;
  record.created = created;
  record.user = user;
  record.subgroups.reserve(subgroups.size());
  for (const auto& subgroup : subgroups) {
    record.subgroups.push_back(subgroup->record());
  }
  return record;
}

} // namespace lmr
