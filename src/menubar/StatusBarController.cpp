/*
 * Builds the helper's status item from injected platform seams and gives it a menu whose one entry
 * finds and opens the main application. setup must run first, since it creates the item that
 * constructMenu and statusItem() depend on.
 */
#include "menubar/StatusBarController.h"

#include "menubar/LoginItemsManager.h"

namespace lmr::menubar {

void StatusBarController::setup() {
  statusItem_ = seams_.statusBar->statusItem(statusItemLength);
  // Image and scaling apply only to an item with a button, and the template flag only when the
  // image actually loaded.
  if (statusItem_->hasButton()) {
    statusItem_->setButtonImage(seams_.bundle->urlForResource(imageName, "png"));
    if (statusItem_->buttonHasImage()) {
      statusItem_->setImageIsTemplate(true);
    }
    statusItem_->setImageScaling(platform::ImageScaling::proportionallyDown);
  }
  constructMenu();
}

void StatusBarController::constructMenu() {
  // Without setup there is no item, and the menu is skipped.
  if (!statusItem_) {
    return;
  }
  // The controller lives as long as the process, like the status item holding this action.
  statusItem_->setMenu({platform::StatusMenuEntry{openTitle, "", [this] { runApplication(); }}});
}

std::string StatusBarController::mainApplicationIdentifier(std::string helperIdentifier) {
  const std::string_view removed = LoginItemsManager::kMenuBarHelper;
  for (auto at = helperIdentifier.find(removed); at != std::string::npos;
       at = helperIdentifier.find(removed, at)) {
    helperIdentifier.erase(at, removed.size());
  }
  return helperIdentifier;
}

// Any failed lookup ends the action with nothing shown: our bundle, its CFBundleIdentifier, or the
// app registered under the derived identifier. The result of openFile is ignored too.
void StatusBarController::runApplication() {
  const auto bundle = seams_.bundle->bundleURL();
  if (!bundle) {
    return;
  }
  const auto identifier =
      platform::infoPlistString(*bundle, "CFBundleIdentifier", *seams_.propertyList);
  if (!identifier) {
    return;
  }
  const auto path =
      seams_.workspace->absolutePathForAppBundle(mainApplicationIdentifier(*identifier));
  if (!path) {
    return;
  }
  (void)seams_.workspace->openFile(*path);
}

} // namespace lmr::menubar
