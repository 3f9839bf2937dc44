#pragma once

#include "foundation/ScanGroupName.h"
#include "models/FileLastOpenInterval.h"
#include "models/FileType.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lmr {

// The user's preferences. A plain value: six fields steer the cleaners, the other seven are
// only held, stored and relayed for the clients.
struct LMRPreferences {
  std::string updatesCheckFrequency = "daily";
  bool shouldDownloadUpdatesInBackground = true;
  double lastUpdateCheckTimestamp = 0;
  bool shouldMoveDeletedToTrash = true;
  std::int64_t minTrashSizeToClean = 2'147'483'648;
  bool shouldKeepAppIconInMenuBar = true;
  bool startLMRNotificationCenterOnStart = true;
  bool shouldStartAppInStartup = true;
  std::vector<ScanGroupName> includeInAssistantAndBackgroundScan = defaultScanGroups();
  std::vector<std::string> excludeFromDuplicatesSearch = defaultDuplicatesExclusions();
  // 52,422,800 rather than 50 MiB: the figure clients have always shown.
  std::uint64_t bigFilesMinSize = defaultBigFilesMinSize;
  std::vector<FileType> bigFilesSearchKinds = {FileType::all};
  FileLastOpenInterval bigFilesLastOpenMoreThan = FileLastOpenInterval::daysAgo30;

  static constexpr std::uint64_t defaultBigFilesMinSize = 52'422'800;
  static std::vector<ScanGroupName> defaultScanGroups();
  static std::vector<std::string> defaultDuplicatesExclusions();

  LMRPreferences() = default;
  // Every absent argument takes its default. Note the order of shouldStartAppInStartup and
  // startLMRNotificationCenterOnStart, which differs from the field order.
  explicit LMRPreferences(
      std::optional<std::string> updatesCheckFrequency,
      std::optional<bool> shouldDownloadUpdatesInBackground = std::nullopt,
      std::optional<double> lastUpdateCheckTimestamp = std::nullopt,
      std::optional<bool> shouldMoveDeletedToTrash = std::nullopt,
      std::optional<std::int64_t> minTrashSizeToClean = std::nullopt,
      std::optional<bool> shouldKeepAppIconInMenuBar = std::nullopt,
      std::optional<bool> shouldStartAppInStartup = std::nullopt,
      std::optional<bool> startLMRNotificationCenterOnStart = std::nullopt,
      std::optional<std::vector<ScanGroupName>> includeInAssistantAndBackgroundScan = std::nullopt,
      std::optional<std::vector<std::string>> excludeFromDuplicatesSearch = std::nullopt,
      std::optional<std::uint64_t> bigFilesMinSize = std::nullopt,
      std::optional<std::vector<FileType>> bigFilesSearchKinds = std::nullopt,
      std::optional<FileLastOpenInterval> bigFilesLastOpenMoreThan = std::nullopt);

  // The dictionary form of the "preferences" message and the "getPreferences" reply: exactly
  // the 13 wire keys.
  nlohmann::json IPCRepresentation() const;

  // Applies an "updatePreferences" dictionary key by key: a key that is absent keeps its field;
  // a key whose value has the wrong type or names no group, kind or interval keeps its field
  // and is logged. Unknown keys are ignored.
  void update(const nlohmann::json& IPCRepresentation);

  bool operator==(const LMRPreferences&) const = default;
};

} // namespace lmr
