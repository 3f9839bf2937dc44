#pragma once

#include "platform/URL.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmr::platform {

// How a status item's image is fitted into its button (the target system's raw values).
enum class ImageScaling { proportionallyDown = 0, axesIndependently = 1, none = 2 };

// One entry of a status item's menu. The action runs on the main queue.
struct StatusMenuEntry {
  std::string title;
  std::string keyEquivalent;
  std::function<void()> action;
};

// An item in the system status bar: a button with an image, and a menu.
class StatusItem {
public:
  virtual ~StatusItem() = default;
  virtual double length() const = 0;
  virtual bool hasButton() const = 0;
  // The button's image from an image file; none, or a file that cannot be read, leaves the
  // button without an image.
  virtual void setButtonImage(const std::optional<URL>& imageFile) = 0;
  virtual bool buttonHasImage() const = 0;
  // A template image is drawn in the status bar's own colours.
  virtual void setImageIsTemplate(bool isTemplate) = 0;
  virtual void setImageScaling(ImageScaling scaling) = 0;
  virtual void setMenu(std::vector<StatusMenuEntry> entries) = 0;
};

// The system status bar. Used on the main thread only.
class StatusBar {
public:
  virtual ~StatusBar() = default;
  // A new item of a fixed length in points; it stays while the returned object lives.
  virtual std::shared_ptr<StatusItem> statusItem(double length) = 0;
};

} // namespace lmr::platform
