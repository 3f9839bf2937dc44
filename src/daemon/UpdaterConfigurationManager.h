#pragma once

#include "platform/URL.h"

#include <optional>
#include <string_view>

namespace lmr {

struct ServicesUpdaterConstant {
  // The updater's job file, as the bundle resource and in the LaunchDaemons folder.
  static constexpr std::string_view FileName = "com.northwick.lmr.LMRServicesUpdater";
};

// The privileged helper of older installations.
struct LegacyDaemon {
  static constexpr std::string_view FileName = "LaunchLMR";
  // Its process name.
  static constexpr std::string_view Label = "com.northwick.lmr.LMRHelper";
};

// Once per start: removes the legacy helper's job when its file is there, and installs the
// updater's job from the daemon's bundle when none is installed. An installed job file is
// never replaced; nothing here stops the start-up.
class UpdaterConfigurationManager {
public:
  void configureUpdaterIfNeeded();
  // Installs and loads the updater's job from the bundle resource.
  void registerUpdater();

private:
  const std::optional<URL>& updaterConfigurationPlistInResources();
  const std::optional<URL>& legacyDaemonConfigurationPlistLocation();

  std::optional<std::optional<URL>> updaterConfigurationPlistInResources_;
  std::optional<std::optional<URL>> legacyDaemonConfigurationPlistLocation_;
};

} // namespace lmr
