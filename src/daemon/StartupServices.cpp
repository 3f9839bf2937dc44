/*
 * Starts the daemon's services in a fixed order: the application watch, then the updater setup,
 * then the user agent's listener.
 */
#include "daemon/StartupServices.h"

#include "daemon/ApplicationIntegrityManager.h"
#include "daemon/UpdaterConfigurationManager.h"
#include "sanitizers/UserAgentManger.h"

namespace lmr {

std::shared_ptr<ApplicationIntegrityManager>& applicationWatchHolder() {
  // A function-local static, created on first call and kept until the process exits.
  static std::shared_ptr<ApplicationIntegrityManager> holder;
  return holder;
}

void startServices() {
  applicationWatchHolder() = std::make_shared<ApplicationIntegrityManager>();
  applicationWatchHolder()->start();

  UpdaterConfigurationManager().configureUpdaterIfNeeded();

  UserAgentManger::shared().createListener();
}

} // namespace lmr
