#pragma once

#include "platform/StatusBar.h"

#include <memory>
#include <vector>

namespace lmr::platform {

// The status bar of a session without a display: items are kept and can be read back (what a
// status bar would show) and their menu entries chosen, but nothing is drawn.
class HeadlessStatusItem final : public StatusItem {
public:
  explicit HeadlessStatusItem(double length) : length_(length) {}

  double length() const override { return length_; }
  bool hasButton() const override { return true; }
  void setButtonImage(const std::optional<URL>& imageFile) override;
  bool buttonHasImage() const override { return image_.has_value(); }
  void setImageIsTemplate(bool isTemplate) override { isTemplate_ = isTemplate; }
  void setImageScaling(ImageScaling scaling) override { scaling_ = scaling; }
  void setMenu(std::vector<StatusMenuEntry> entries) override { menu_ = std::move(entries); }

  const std::optional<URL>& image() const { return image_; }
  bool imageIsTemplate() const { return isTemplate_; }
  std::optional<ImageScaling> imageScaling() const { return scaling_; }
  const std::vector<StatusMenuEntry>& menu() const { return menu_; }

private:
  double length_;
  std::optional<URL> image_;
  bool isTemplate_ = false;
  std::optional<ImageScaling> scaling_;
  std::vector<StatusMenuEntry> menu_;
};

class HeadlessStatusBar final : public StatusBar {
public:
  std::shared_ptr<StatusItem> statusItem(double length) override;
  // Every item made so far, oldest first.
  const std::vector<std::shared_ptr<HeadlessStatusItem>>& items() const { return items_; }

private:
  std::vector<std::shared_ptr<HeadlessStatusItem>> items_;
};

} // namespace lmr::platform
