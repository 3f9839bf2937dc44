/*
 * Implements the platform status bar with an application indicator and a GTK menu, and runs the
 * GTK main loop that serves the dispatch main queue. Each status item owns one indicator. The
 * indicator is active while the item lives, then set passive and released when the item is
 * destroyed. runMainLoop must run on the thread that initialised GTK, and quitMainLoop makes it
 * return.
 */
#include "menubar/tray/TrayStatusBar.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace lmr::menubar::tray {

namespace {

constexpr const char* indicatorId = "com.northwick.lmrMenuBarHelper";

// Either an X11 or a Wayland display counts, but only when its variable is set and non-empty.
bool hasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

bool isRegularFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Drops only the last extension: icon.png gives icon, a.b.png gives a.b, and a name without a dot
// stays whole.
std::string stem(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

// A menu entry's action, kept alive by the menu item it belongs to.
void runEntry(GtkMenuItem*, gpointer data) {
  // data is the heap std::function given to g_signal_connect_data in setMenu; an empty one is
  // skipped.
  const auto* action = static_cast<const std::function<void()>*>(data);
  if (*action) {
    (*action)();
  }
}

// Destroy notify of that connection: frees the std::function once the handler is disconnected, as
// when its menu item is destroyed.
void deleteEntry(gpointer data, GClosure*) {
  delete static_cast<std::function<void()>*>(data);
}

class TrayStatusItem final : public platform::StatusItem {
public:
  explicit TrayStatusItem(double length)
      : length_(length),
        indicator_(app_indicator_new(indicatorId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }
  ~TrayStatusItem() override {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  TrayStatusItem(const TrayStatusItem&) = delete;
  TrayStatusItem& operator=(const TrayStatusItem&) = delete;

  double length() const override { return length_; }
  bool hasButton() const override { return true; }

  void setButtonImage(const std::optional<URL>& imageFile) override {
    // An absent URL, or a path that is missing or not a regular file, clears the icon and reports
    // no image, so the controller never marks it template.
    hasImage_ = imageFile && isRegularFile(imageFile->path());
    if (!hasImage_) {
      app_indicator_set_icon_full(indicator_, "", "");
      return;
    }
    // The indicator wants a theme folder and an extensionless icon name: /res/tray.png gives
    // folder /res and name tray.
    const std::string& path = imageFile->path();
    const auto slash = path.rfind('/');
    app_indicator_set_icon_theme_path(indicator_, path.substr(0, slash).c_str());
    app_indicator_set_icon_full(indicator_, stem(path.substr(slash + 1)).c_str(), "LMR");
  }
  bool buttonHasImage() const override { return hasImage_; }
  // A tray icon is drawn as the image is; the desktop's theme decides its colours and size.
  void setImageIsTemplate(bool) override {}
  void setImageScaling(platform::ImageScaling) override {}

  // Each call builds a fresh menu; every action moves into a heap copy owned by its item.
  void setMenu(std::vector<platform::StatusMenuEntry> entries) override {
    GtkWidget* menu = gtk_menu_new();
    for (platform::StatusMenuEntry& entry : entries) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.title.c_str());
      g_signal_connect_data(item, "activate", G_CALLBACK(runEntry),
                            new std::function<void()>(std::move(entry.action)), deleteEntry,
                            GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
  }

private:
  double length_;
  AppIndicator* indicator_;
  bool hasImage_ = false;
};

class TrayStatusBar final : public platform::StatusBar {
public:
  std::shared_ptr<platform::StatusItem> statusItem(double length) override {
    return std::make_shared<TrayStatusItem>(length);
  }
};

// G_SOURCE_REMOVE makes each idle source drain once; every wake adds a new source.
gboolean drainMainQueue(gpointer data) {
  static_cast<dispatch::MainQueue*>(data)->drain();
  return G_SOURCE_REMOVE;
}

} // namespace

std::shared_ptr<platform::StatusBar> makeTrayStatusBar() {
  if (!hasDisplay() || !gtk_init_check(nullptr, nullptr)) {
    return nullptr;
  }
  return std::make_shared<TrayStatusBar>();
}

void runMainLoop(dispatch::MainQueue& mainQueue) {
  // The handler keeps a reference to mainQueue, which must outlive the loop and any idle source
  // still pending.
  mainQueue.setWakeHandler([&mainQueue] { g_idle_add(drainMainQueue, &mainQueue); });
  // Blocks submitted before the handler was set.
  g_idle_add(drainMainQueue, &mainQueue);
  gtk_main();
}

void quitMainLoop() {
  gtk_main_quit();
}

} // namespace lmr::menubar::tray
