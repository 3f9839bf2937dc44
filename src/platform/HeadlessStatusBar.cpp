/*
 * Keeps an item's image only when its file is a regular file, and records every item the bar
 * makes, oldest first, so they can be read back.
 */
#include "platform/HeadlessStatusBar.h"

#include <sys/stat.h>

namespace lmr::platform {

void HeadlessStatusItem::setButtonImage(const std::optional<URL>& imageFile) {
  struct stat status {};
  // stat follows links, so a link to a regular file counts; a missing file, a folder or no URL
  // clears any earlier image.
  if (imageFile && stat(imageFile->path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    image_ = imageFile;
  } else {
    image_.reset();
  }
}

std::shared_ptr<StatusItem> HeadlessStatusBar::statusItem(double length) {
  auto item = std::make_shared<HeadlessStatusItem>(length);
  items_.push_back(item);
  return item;
}

} // namespace lmr::platform
