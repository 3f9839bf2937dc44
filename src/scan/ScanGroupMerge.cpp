/*
 * Carries results between two copies of a scan group. mergeStored copies what a stored group's
 * rows found into this group's sub-groups of the same name. mergeScanAndClean takes out of this
 * group's scan results what another group's purge removed. Both act by the kind of the cleaner
 * bound to the receiving sub-group, so a sub-group without a cleaner is left as it was. Each first
 * logs both sides with the helpers below.
 */
#include "scan/ScanGroup.h"

#include "foundation/QLog.h"

namespace lmr {

namespace {

template <class Items> std::string listText(const Items& items) {
  std::string text = "[";
  for (const auto& item : items) {
    // The text holds only "[" until the first item is added, so its size tells whether a separator
    // is needed: two items give "[a, b]".
    if (text.size() > 1) {
      text += ", ";
    }
    text += item->description();
  }
  return text + "]";
}

std::string storedText(const std::vector<MOScanSubGroup>& rows) {
  std::string text = "[";
  for (const MOScanSubGroup& row : rows) {
    if (text.size() > 1) {
      text += ", ";
    }
    text += "<MOScanSubGroup " + std::to_string(row.objectID) + ": " + row.name.value_or("nil") +
            ", " + std::to_string(row.size) + " bytes>";
  }
  return text + "]";
}

} // namespace

void ScanGroup::mergeStored(const std::optional<MOScanGroup>& stored) {
  if (!stored) {
    return;
  }
  QLog("Stored subgroups: " + storedText(stored->scanSubGroups));
  QLog("Received subgroups: " + listText(subgroups));
  for (const MOScanSubGroup& row : stored->scanSubGroups) {
    // Each stored row is rebuilt into a sub-group once, before the inner loop, so its found fields
    // have the in-memory types that the received sub-groups use.
    const ScanSubGroup storedSubGroup(row);
    for (const auto& receiving : subgroups) {
      if (receiving->name != storedSubGroup.name) {
        continue;
      }
      const std::optional<SanitizerKind> kind = receiving->sanitizerKind();
      if (!kind) {
        continue;
      }
      // Only the field of the receiving kind is replaced, wholly, by the stored one; size is never
      // copied from the stored row.
      switch (*kind) {
      case SanitizerKind::duplicates:
        receiving->foundDups = storedSubGroup.foundDups;
        break;
      case SanitizerKind::bigFiles:
        receiving->foundBigFiles = storedSubGroup.foundBigFiles;
        break;
      case SanitizerKind::applications:
        receiving->foundApps = storedSubGroup.foundApps;
        break;
      case SanitizerKind::languages:
        receiving->foundLangs = storedSubGroup.foundLangs;
        break;
      case SanitizerKind::memory:
      case SanitizerKind::folders:
        QLog("Debug: Merge do not needed");
        break;
      }
    }
  }
}

void ScanGroup::mergeScanAndClean(const ScanGroup& purged) {
  QLog("Cleaned subgroups: " + listText(purged.subgroups));
  QLog("Scanned subgroups: " + listText(subgroups));
  // Every cleaned sub-group is compared with every scanned one, so a name repeated in either list
  // applies each time; an empty cleaned list leaves the scan unchanged.
  for (const auto& cleaned : purged.subgroups) {
    for (const auto& scanned : subgroups) {
      if (scanned->name != cleaned->name) {
        continue;
      }
      const std::optional<SanitizerKind> kind = scanned->sanitizerKind();
      if (!kind) {
        continue;
      }
      // The xor and minus calls keep the scanned elements that the cleaned ones do not match and
      // reset size to their sum: found {a: 10, b: 5} with cleaned {a} leaves {b: 5} and size 5.
      switch (*kind) {
      case SanitizerKind::duplicates:
        scanned->xorDuplicates(cleaned->foundDups);
        break;
      case SanitizerKind::bigFiles:
        scanned->minusBigFiles(cleaned->foundBigFiles);
        break;
      case SanitizerKind::applications:
        scanned->xorApplications(cleaned->foundApps);
        break;
      case SanitizerKind::languages:
        scanned->xorLanguages(cleaned->foundLangs);
        break;
      case SanitizerKind::memory:
      case SanitizerKind::folders:
        scanned->xorSections(cleaned->found);
        QLog("Debug: Merge do not needed");
        break;
      }
    }
  }
}

} // namespace lmr
