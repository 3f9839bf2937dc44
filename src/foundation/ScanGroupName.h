#pragma once

#include "foundation/RawValue.h"

namespace lmr {

// The scan groups; the raw value is the group's name on the wire ("moduleName") and in the
// store.
enum class ScanGroupName {
  system,
  leftovers,
  threats,
  memory,
  duplicates,
  applications,
  archive,
  extensions,
  bigFiles,
};

constexpr RawValueTable<ScanGroupName, 9> rawValueTable(ScanGroupName) {
  using G = ScanGroupName;
  return {{{G::system, "System"},
           {G::leftovers, "Leftovers"},
           {G::threats, "Threats"},
           {G::memory, "Memory"},
           {G::duplicates, "Duplicates"},
           {G::applications, "Applications"},
           {G::archive, "Archives"},
           {G::extensions, "Extensions"},
           {G::bigFiles, "BigFiles"}}};
}

} // namespace lmr
