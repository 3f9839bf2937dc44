#pragma once

#include "foundation/ScanGroupName.h"
#include "models/Date.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lmr {

// The "parameters" of a "purge" request, as the purge reads them.
struct PurgeRequest {
  // The user whose folders the groups work on when a module names none; "" when the request's
  // "userName" is absent or no string.
  std::string userName;
  // The modules to purge, in order, as sent: an element that is no group dictionary fails when
  // its group is built.
  nlohmann::json modules;
  // "isCompletePurge" when it is a boolean.
  std::optional<bool> isCompletePurge;

  // None when "modules" is absent or no array. The modules are moved out of `parameters`: a purge
  // may name many keys, and they are held once.
  static std::optional<PurgeRequest> from(nlohmann::json parameters);
};

// One entry of the reply's "modules".
nlohmann::json purgedModuleEntry(ScanGroupName name, std::uint64_t lastCleanedBytes,
                                 std::uint64_t totalCleanedBytes);

// The "purgeResults" message: "modules" always, "isCompleteClean" only when the request said
// whether the purge is complete, "lastCompleteCleanTimestamp" only when a complete clean is
// known.
nlohmann::json purgeResultsMessage(nlohmann::json modules, std::optional<bool> isCompleteClean,
                                   std::optional<Date> lastCompleteClean);

} // namespace lmr
