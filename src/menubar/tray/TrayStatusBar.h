#pragma once

#include "dispatch/MainQueue.h"
#include "platform/StatusBar.h"

#include <memory>

namespace lmr::menubar::tray {

// The status bar of a graphical session: each item is a tray icon (an application indicator)
// with a GTK menu. None when there is no display to show it on.
std::shared_ptr<platform::StatusBar> makeTrayStatusBar();

// Runs the GTK main loop on the calling (main) thread, serving the main queue from it, until
// quit() is called.
void runMainLoop(dispatch::MainQueue& mainQueue);
void quitMainLoop();

} // namespace lmr::menubar::tray
