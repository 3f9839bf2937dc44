#pragma once

#include "models/LMRPreferences.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lmr {

// The stored form of the preferences: the one row the store keeps, attribute for attribute.
// The store maps the row to its table; the conversions to and from the value live here.
struct MOPreferences {
  std::optional<std::string> updatesCheckFrequency;
  bool shouldDownloadUpdatesInBackground = false;
  double lastUpdateCheckTimestamp = 0;
  bool shouldMoveDeletedToTrash = false;
  std::int64_t minTrashSizeToClean = 0;
  bool shouldKeepAppIconInMenuBar = false;
  bool startLMRNotificationCenterOnStart = false;
  bool shouldStartAppInStartup = false;
  // Lists are stored as their texts joined with ",".
  std::optional<std::string> includeInAssistantAndBackgroundScan;
  std::optional<std::string> excludeFromDuplicatesSearch;
  std::int64_t bigFilesMinSize = 0;
  std::optional<std::string> bigFilesSearchKinds;
  double bigFilesLastOpenMoreThan = 0;

  // Writes every attribute from the value (an empty group list leaves its attribute absent).
  void updateWithLMRModel(const LMRPreferences& model);
  // The value of the row; whatever the row does not supply takes its default.
  LMRPreferences LMRModel() const;

  bool operator==(const MOPreferences&) const = default;
};

} // namespace lmr
