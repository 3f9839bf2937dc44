#pragma once

#include "models/Date.h"
#include "models/MOPreferences.h"
#include "store/MOScanGroup.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lmr {

// The group rows of one scan and when they were recorded.
struct MOBackgroundScanResults {
  ObjectID objectID = 0;
  std::optional<Date> created;
  std::vector<MOScanGroup> scanGroup;
};

// The one row of the cleaning history (entity "CleanHistory"). The store hands it out as a live
// handle: every fetch of the same row gives the same object, and a change made to it reaches
// the file with the next save (update() or any store operation that writes).
struct MOCleanHistory {
  ObjectID objectID = 0;
  std::optional<Date> lastCompleteCleanDate;
};

// One event a client reported.
struct MOReportedEvents {
  ObjectID objectID = 0;
  std::optional<std::string> action;
  std::optional<std::string> category;
  std::optional<Date> created;
  std::optional<std::string> name;
  std::optional<std::string> value;
};

// A row of any entity, as the untyped reads give it; the alternative says the entity.
using StoredRow =
    std::variant<MOScanGroup, MOScanSubGroup, MOScanSection, MOApplicationsInstalled, MODuplicates,
                 MODupsDetails, MOFile, MOLanguage, MOLanguageURL, MOBackgroundScanResults,
                 std::shared_ptr<MOCleanHistory>, MOPreferences, MOReportedEvents>;

} // namespace lmr
