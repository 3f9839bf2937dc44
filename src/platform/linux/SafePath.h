#pragma once

#include "platform/ItemKind.h"
#include "platform/UniqueFd.h"
#include <expected>

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace lmr::platform {

// A path after safe resolution (see FileSystem): its canonical host path, the kind of the item,
// and, when the item is a folder, the folder held open.
struct ResolvedPath {
  std::string path;
  ItemKind kind = ItemKind::none;
  UniqueFd folder;
};

// The kind of an item from its st_mode.
ItemKind itemKindOf(mode_t mode);

// Resolves an absolute path one component at a time from "/", following only links that root or
// this process's effective user made in folders that root or that user owns. A relative path
// fails with EINVAL. On failure, `failedComponent` (when given) receives the index of the
// component of `path` (empty components not counted) being resolved, a link's target included.
std::expected<ResolvedPath, std::error_code> resolveSafely(std::string_view path,
                                                           std::size_t* failedComponent = nullptr);

// The same, for a path that must name a folder (ENOTDIR otherwise).
std::expected<ResolvedPath, std::error_code> openFolderSafely(std::string_view path);

} // namespace lmr::platform
