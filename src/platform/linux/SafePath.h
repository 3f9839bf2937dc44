#pragma once

#include "platform/FoundFile.h"
#include "platform/ItemKind.h"
#include "platform/KeptFolder.h"
#include "platform/UniqueFd.h"
#include <expected>
#include <optional>
#include <sys/stat.h>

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

// An item named by a path, held as every read, size and removal of what a walk found holds it:
// the folder that holds it reached by safe resolution and kept open, and the item examined
// relative to that folder without following it.
struct HeldItem {
  UniqueFd folder;
  std::string folderPath;
  std::string name;
  struct stat status {};
};

// The device and inode an examination gave.
FileIdentity identityOf(const struct stat& status);

// Holds the item at the absolute `path`, whose last component must be a real name ("/", "."
// and ".." fail with EINVAL). With `found`, the item must still be the file a walk met there:
// anything else fails with FileSystemErrc::notWhatWasFound.
std::expected<HeldItem, std::error_code>
holdItem(std::string_view path, const std::optional<FileIdentity>& found = std::nullopt);

// The same, through the folder `kept` holds when it is the item's folder (named as `path` names
// it); otherwise the folder is reached by safe resolution and `kept` names it. The held folder
// goes back into `kept` with `keepFolder` once the caller is done with the item.
std::expected<HeldItem, std::error_code>
holdItem(std::string_view path, const std::optional<FileIdentity>& found, KeptFolder& kept);
void keepFolder(HeldItem& item, KeptFolder& kept);

// Opens the held item relative to its folder with `flags` (O_NOFOLLOW and O_CLOEXEC added) and
// checks that what opened is what was examined (FileSystemErrc::notWhatWasFound otherwise).
// O_NOATIME is left out when the kernel refuses it for this file.
std::expected<UniqueFd, std::error_code> openHeldItem(const HeldItem& item, int flags);

} // namespace lmr::platform
