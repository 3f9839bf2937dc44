#pragma once

#include "menubar/SocketRemoteMessenger.h"
#include "menubar/StatusBarController.h"

#include <memory>

namespace lmr::menubar {

// Builds and starts the helper: the status item, and the link to the daemon when its socket
// can be made (without it the helper runs on with its status item alone).
class AppDelegate {
public:
  AppDelegate(StatusBarController::Seams seams, SocketClient::Settings clientSettings);

  // On the main thread, once the program has started.
  void applicationDidFinishLaunching();
  // On the main thread, when the program is asked to end.
  void applicationWillTerminate();

  StatusBarController statusBarController;
  std::shared_ptr<IMenuBarRemoteMessenger> remoteMessenger;
};

} // namespace lmr::menubar
