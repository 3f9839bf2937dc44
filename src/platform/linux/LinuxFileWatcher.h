#pragma once

#include "platform/FileWatcher.h"

namespace lmr::platform {

// inotify: the folder holding the path is watched for an item that comes there (created or
// moved in), and each item found there for its own moves (IN_MOVE_SELF). While that folder is
// missing, the nearest folder above it that exists is watched for the next one on the way. The new
// location of a moved item is read from a descriptor of it (O_PATH, through /proc/self/fd), so a
// move into any folder of the same file system is reported with its path.
class LinuxFileWatcher final : public FileWatcher {
public:
  std::expected<std::unique_ptr<FileWatch>, std::error_code>
  watchMoves(const URL& item, MoveHandler handler) const override;
};

} // namespace lmr::platform
