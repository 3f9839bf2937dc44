/*
 * Sets up the status item, starts the daemon link when it exists, and logs the helper's start and
 * end.
 */
#include "menubar/AppDelegate.h"

#include "foundation/QLog.h"

namespace lmr::menubar {

AppDelegate::AppDelegate(StatusBarController::Seams seams, SocketClient::Settings clientSettings)
    : statusBarController(std::move(seams)),
      remoteMessenger(
          SocketRemoteMessenger::make<MenuBarSocketRemoteMessenger>(std::move(clientSettings))) {}

void AppDelegate::applicationDidFinishLaunching() {
  QLog("LMR Helper Menu bar has started");
  // The status item is set up before the link starts.
  statusBarController.setup();
  // Null when the messenger could not be made; the helper then runs with its status item alone.
  if (remoteMessenger) {
    remoteMessenger->start();
  }
  QLog("LMR Menu Bar Helper did finish launching");
}

void AppDelegate::applicationWillTerminate() {
  QLog("LMR Menu Bar Helper will terminate");
}

} // namespace lmr::menubar
