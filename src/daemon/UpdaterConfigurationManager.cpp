/*
 * Retires a legacy system-wide daemon when its plist is installed, and registers the updater's
 * launchd plist when none is installed. The two plist locations are looked up once and cached in
 * optional members. The outer optional records that the lookup happened, and the inner one holds
 * the result. configureUpdaterIfNeeded handles the legacy job first: it removes it through
 * LaunchctlUtil and runs killAll with its label. It then checks for the updater plist and installs
 * the bundle's copy only when that plist is absent.
 */
#include "daemon/UpdaterConfigurationManager.h"

#include "daemon/LaunchctlUtil.h"
#include "daemon/Process.h"
#include "foundation/QLog.h"
#include "platform/Bundle.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

#include <string>

namespace lmr {

const std::optional<URL>& UpdaterConfigurationManager::updaterConfigurationPlistInResources() {
  // A resource that is missing is cached as an empty result, so it is not looked up again.
  if (!updaterConfigurationPlistInResources_) {
    updaterConfigurationPlistInResources_ = platform::Platform::current().bundle->urlForResource(
        ServicesUpdaterConstant::FileName, "plist");
  }
  return *updaterConfigurationPlistInResources_;
}

const std::optional<URL>& UpdaterConfigurationManager::legacyDaemonConfigurationPlistLocation() {
  if (!legacyDaemonConfigurationPlistLocation_) {
    // Always yields a URL; the outer optional here only serves as the cache.
    legacyDaemonConfigurationPlistLocation_ = LaunchctlUtil::systemWideDaemonsDirectory()
                                                  .appendingPathComponent(LegacyDaemon::FileName)
                                                  .appendingPathExtension("plist");
  }
  return *legacyDaemonConfigurationPlistLocation_;
}

void UpdaterConfigurationManager::configureUpdaterIfNeeded() {
  const platform::FileSystem& fileSystem = *platform::Platform::current().fileSystem;
  if (const auto& legacy = legacyDaemonConfigurationPlistLocation();
      legacy && fileSystem.exists(*legacy)) {
    LaunchctlUtil::slaySystemWideDaemon(LegacyDaemon::FileName);
    Process::execute(BashCommand::killAll,
                     std::vector<std::string>{std::string(LegacyDaemon::Label)});
  }
  const URL installed = LaunchctlUtil::systemWideDaemonsDirectory()
                            .appendingPathComponent(ServicesUpdaterConstant::FileName)
                            .appendingPathExtension("plist");
  // An updater plist that is already installed is left as it is, even if it differs from the
  // bundle's copy.
  if (!fileSystem.exists(installed)) {
    registerUpdater();
  }
}

void UpdaterConfigurationManager::registerUpdater() {
  if (const auto& resource = updaterConfigurationPlistInResources()) {
    LaunchctlUtil::addSystemWideDaemon(*resource);
    return;
  }
  // Without the resource nothing is registered; the failure is only logged.
  QLog("Updater configuration plist file has not been retrieved.");
}

} // namespace lmr
