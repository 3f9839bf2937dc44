/*
 * Names the protocol's methods and its status values. The methods map to and from their text
 * through the table that rawValue, fromRawValue and allCases read. The status is read from an
 * integer by its own switch.
 */
#pragma once

#include "foundation/RawValue.h"

#include <optional>

namespace lmr {

// The protocol's method names; each raw value equals the case name.
enum class RemoteMessageMethod {
  reportEvent,
  getPreferences,
  updatePreferences,
  preferences,
  backgroundScan,
  getBackgroundScanResults,
  userLanguages,
  backgroundScanResults,
  getCleaningHistory,
  cleaningHistory,
  scan,
  cancelScan,
  scanResults,
  purge,
  cancelPurge,
  purgeResults,
  quit,
  shutdown,
};

// The unnamed parameter only selects this overload. The count 18 must match the entries, and the
// entries keep the enum's order, since allCases returns cases in table order.
constexpr RawValueTable<RemoteMessageMethod, 18> rawValueTable(RemoteMessageMethod) {
  using M = RemoteMessageMethod;
  return {{{M::reportEvent, "reportEvent"},
           {M::getPreferences, "getPreferences"},
           {M::updatePreferences, "updatePreferences"},
           {M::preferences, "preferences"},
           {M::backgroundScan, "backgroundScan"},
           {M::getBackgroundScanResults, "getBackgroundScanResults"},
           {M::userLanguages, "userLanguages"},
           {M::backgroundScanResults, "backgroundScanResults"},
           {M::getCleaningHistory, "getCleaningHistory"},
           {M::cleaningHistory, "cleaningHistory"},
           {M::scan, "scan"},
           {M::cancelScan, "cancelScan"},
           {M::scanResults, "scanResults"},
           {M::purge, "purge"},
           {M::cancelPurge, "cancelPurge"},
           {M::purgeResults, "purgeResults"},
           {M::quit, "quit"},
           {M::shutdown, "shutdown"}}};
}

// The "status" values, written and read by the menu bar helper only.
enum class RemoteMessageStatus : int { failed = 0, success = 1 };

// Any other number, such as 2 or -1, gives nullopt.
constexpr std::optional<RemoteMessageStatus> remoteMessageStatusFromRawValue(long long raw) {
  switch (raw) {
  case 0:
    return RemoteMessageStatus::failed;
  case 1:
    return RemoteMessageStatus::success;
  default:
    return std::nullopt;
  }
}

} // namespace lmr
