#pragma once

#include "platform/FoundFile.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace lmr::platform {

enum class WalkControl {
  proceed,         // go on, into the entry when it is a folder
  skipDescendants, // go on, but not into this folder
  stop,            // end the walk
};

struct WalkEntry {
  std::string_view path; // host path: the walked folder's path, "/", the names below it
  std::string_view name; // the last component
  int parentFd;          // the open folder that holds the entry (for fstatat, unlinkat)
  bool isDirectory;      // a real folder; a link to a folder is not one
  bool isSymlink;
  unsigned depth; // 1 for the walked folder's own children
};

using WalkVisitor = std::function<WalkControl(const WalkEntry&)>;

// Whether the folder open at `folder` (examined through that descriptor as `status`) is one
// `reader` could reach from its home by itself: the home or a folder below it, with every folder
// from the home down to it, both ends included, searchable by the reader. Decided from the
// descriptor, climbing "..", never by a path: where the folder is, not what a path said.
bool isWithinReach(int folder, const struct stat& status, const FileReader& reader);

// A walk made for an unprivileged user: it lists only the folders that user could list itself.
// The walked folder must be within the user's reach (see isWithinReach) and listable by it,
// and every folder below is entered only when the user may list it, each examined through the
// descriptor the walk opened. A folder left out is told to `leftOut` with its host path.
struct WalkReach {
  FileReader reader;
  std::function<void(std::string_view path)> leftOut;
};

// Visits everything below `folder`, hidden entries included, depth first with each folder
// before its contents, in the order the file system lists them. Symbolic links are reported but
// never followed, and neither is `folder` itself when it is a link. Folders are opened relative
// to their parent, so the walk never leaves the tree even when it changes underneath; a folder
// that cannot be opened is reported and its contents skipped. However deep the tree, the walk
// keeps its own stack and a bounded number of descriptors (platform/FolderDescent.h); the rest of
// a deep folder it can no longer climb back to is left out (told to `reach`'s leftOut). The
// entry's views are valid only during the visit. Returns false when `folder` itself cannot be
// opened as a folder, or is out of `reach` when one is given.
bool walk(std::string_view folder, const WalkVisitor& visitor, const WalkReach* reach = nullptr);

// The size of the entry when it is a regular file, seen without following it; 0 for anything
// else.
std::uint64_t regularFileSize(const WalkEntry& entry);

} // namespace lmr::platform
