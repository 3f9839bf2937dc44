#pragma once

#include "foundation/ScanGroupName.h"
#include "foundation/ScanSubGroupName.h"
#include "models/Application.h"
#include "models/Date.h"
#include "models/Language.h"
#include "models/ModelDuplicate.h"
#include "models/ModelFile.h"
#include "models/SharedSet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lmr {

// Section key -> bytes: what the folder and memory cleaners find.
using SectionMap = std::map<std::string, std::uint64_t>;

// What the store reads of a finished sub-group: its identity, its result and the items its
// cleaner found. The item lists share the found items; nothing here runs a scan.
struct ScanSubGroupRecord {
  IPCShared::ScanSubGroupName name{};
  std::uint64_t size = 0;
  std::string userName;
  std::string path;
  SectionMap found;
  SharedSet<Language> foundLangs;
  SharedSet<Application> foundApps;
  std::vector<std::shared_ptr<ModelDuplicate>> foundDups;
  std::vector<std::shared_ptr<ModelFile>> foundBigFiles;
};

// What the store reads of a finished group, its sub-groups in the group's order.
struct ScanGroupRecord {
  ScanGroupName name{};
  std::uint64_t size = 0;
  Date created = Date::now();
  std::string user;
  std::vector<ScanSubGroupRecord> subgroups;
  // Made for a peer that is neither trusted nor the console user: the store keeps such runs of
  // all users together within one allowance (LMRData::keptUntrustedBytes).
  bool untrusted = false;
};

} // namespace lmr
