#pragma once

#include <string_view>

namespace lmr::menubar {

struct LoginItemsManager {
  // What the helper's bundle identifier has that the main application's has not.
  static constexpr std::string_view kMenuBarHelper = "MenuBarHelper";
};

} // namespace lmr::menubar
