#pragma once

namespace lmr::platform {

// What a path names, seen without following a final symbolic link.
enum class ItemKind {
  none, // nothing there (or the path cannot be examined)
  regularFile,
  directory,
  symbolicLink,
  other, // FIFO, socket, device
};

} // namespace lmr::platform
