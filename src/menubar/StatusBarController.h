#pragma once

#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/StatusBar.h"
#include "platform/Workspace.h"

#include <memory>
#include <optional>
#include <string>

namespace lmr::menubar {

// The helper's one status item: its icon and its one-entry menu, which opens the main
// application.
class StatusBarController {
public:
  struct Seams {
    std::shared_ptr<platform::StatusBar> statusBar;
    std::shared_ptr<const platform::Workspace> workspace;
    std::shared_ptr<const platform::Bundle> bundle;
    std::shared_ptr<const platform::PropertyList> propertyList;
  };

  static constexpr double statusItemLength = 25.0;
  static constexpr const char* imageName = "status_bar_tray_icon";
  static constexpr const char* openTitle = "Open Lumora Pro";

  explicit StatusBarController(Seams seams) : seams_(std::move(seams)) {}

  void setup();
  // The menu entry's action: opens the application whose identifier is ours without
  // "MenuBarHelper". Does nothing, silently, when there is none.
  void runApplication();

  const std::shared_ptr<platform::StatusItem>& statusItem() const { return statusItem_; }

  // Our identifier with every occurrence of "MenuBarHelper" removed (case-sensitive).
  static std::string mainApplicationIdentifier(std::string helperIdentifier);

private:
  void constructMenu();

  Seams seams_;
  std::shared_ptr<platform::StatusItem> statusItem_;
};

} // namespace lmr::menubar
