#include "dispatch/MainQueue.h"
#include "foundation/QLog.h"
#include "menubar/AppDelegate.h"
#include "platform/HeadlessStatusBar.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxWorkspace.h"
#ifdef LMR_HAS_TRAY
#include "menubar/tray/TrayStatusBar.h"
#endif

#include <csignal>
#include <cstdlib>
#include <thread>

// The menu bar helper on the platform's real seams: a tray icon where there is a display, a
// headless status item elsewhere. It runs until a signal asks it to end.
int main() {
  using namespace lmr;
  std::signal(SIGPIPE, SIG_IGN);
  // Every thread started from here on inherits the blocked set, so the signals that end the
  // helper reach only the waiting thread below.
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    sigaddset(&ending, signal);
  }
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  auto& platform = platform::Platform::current();
  std::shared_ptr<platform::StatusBar> statusBar;
#ifdef LMR_HAS_TRAY
  statusBar = menubar::tray::makeTrayStatusBar();
  const bool tray = statusBar != nullptr;
#else
  const bool tray = false;
#endif
  if (!statusBar) {
    statusBar = std::make_shared<platform::HeadlessStatusBar>();
  }
  menubar::StatusBarController::Seams seams{
      statusBar,
      std::make_shared<platform::LinuxWorkspace>(platform.searchPaths, platform.propertyList),
      platform.bundle, platform.propertyList};
  static menubar::AppDelegate delegate(std::move(seams), menubar::SocketClient::defaultSettings());

  const auto mainQueue = dispatch::MainQueue::shared();
  std::thread([ending, mainQueue] {
    int received = 0;
    sigwait(&ending, &received);
    mainQueue->async([] {
      delegate.applicationWillTerminate();
      logging::flush();
      std::_Exit(0);
    });
  }).detach();

  mainQueue->async([] { delegate.applicationDidFinishLaunching(); });
#ifdef LMR_HAS_TRAY
  if (tray) {
    menubar::tray::runMainLoop(*mainQueue);
    return 0;
  }
#endif
  mainQueue->run();
  return 0;
}
