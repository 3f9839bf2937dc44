#pragma once

#include "platform/URL.h"

#include <expected>
#include <functional>
#include <memory>
#include <system_error>

namespace lmr::platform {

// A watch that lasts as long as this object: releasing it ends the watch, and no report
// starts after the release returns.
class FileWatch {
public:
  virtual ~FileWatch() = default;
};

// Following an item of the file system as a file presenter does: the item at a path, also
// one that does not exist yet and appears later, and wherever it is moved to on the same
// file system.
class FileWatcher {
public:
  // Gets the item's new location (a host path) after each move.
  using MoveHandler = std::function<void(const URL& newLocation)>;

  virtual ~FileWatcher() = default;

  // Watches whatever is at `item` now or comes there later, and keeps following an item that
  // moved away (a later move is reported again). Reports come on a thread of the watch's own,
  // one at a time, each with the item's location at the time of the report: moves that follow
  // one another faster than the watch looks may come as one report of the latest location. A
  // folder on the way to `item` that is missing, or goes later, is waited for: the item is taken
  // up once its folder is there again. Fails when no folder on the way can be watched.
  virtual std::expected<std::unique_ptr<FileWatch>, std::error_code>
  watchMoves(const URL& item, MoveHandler handler) const = 0;
};

} // namespace lmr::platform
