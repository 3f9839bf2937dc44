#pragma once

#include <dirent.h>

#include <memory>

namespace lmr::platform {

// An open directory stream, closed when its owner goes.
struct DirCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

} // namespace lmr::platform
