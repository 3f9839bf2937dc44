/*
 * Names the scan's sub-groups and maps each to its display name through a constexpr RawValueTable
 * whose sixteen rows cover each enumerator once.
 */
#pragma once

#include "foundation/RawValue.h"

namespace lmr {

namespace IPCShared {

// The sub-group names; the raw value is the display name used on the wire and in the store.
enum class ScanSubGroupName {
  systemCache,
  systemLog,
  userCache,
  userLog,
  develJunk,
  i18nSystem,
  i18nApps,
  mailAttachments,
  photosCache,
  trashBin,
  temporaryFiles,
  appsLeftovers,
  memory,
  applications,
  duplicates,
  // memory, applications, duplicates and bigFiles share their display text with the groups of the
  // same name in ScanGroupName.
  bigFiles,
};

// The unnamed parameter carries no value; it only lets the table be picked by the enum's type.
constexpr RawValueTable<ScanSubGroupName, 16> rawValueTable(ScanSubGroupName) {
  using N = ScanSubGroupName;
  // The count in the return type must match the rows, and these strings are what is written and
  // read, so changing one changes the wire and stored form.
  return {{{N::systemCache, "System cache files"},
           {N::systemLog, "System log files"},
           {N::userCache, "User cache files"},
           {N::userLog, "User log files"},
           {N::develJunk, "Development junk"},
           {N::i18nSystem, "MacOS localizations"},
           {N::i18nApps, "Applications localizations"},
           {N::mailAttachments, "Mail attachments"},
           {N::photosCache, "Photos cache and recently deleted"},
           {N::trashBin, "Trash Bin"},
           {N::temporaryFiles, "Temporary files"},
           {N::appsLeftovers, "Deleted application leftovers"},
           {N::memory, "Memory"},
           {N::applications, "Applications"},
           {N::duplicates, "Duplicates"},
           {N::bigFiles, "BigFiles"}}};
}

} // namespace IPCShared

} // namespace lmr
