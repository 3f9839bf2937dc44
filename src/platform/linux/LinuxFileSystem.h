#pragma once

#include "platform/FileSystem.h"

namespace lmr::platform {

// fd-relative calls (openat, fstatat, unlinkat, renameat2) that never follow a link. The Trash
// of a user lies under the file-system root: "<root>/Users/<name>/.Trash", and root's is
// "<root>/var/root/.Trash".
class LinuxFileSystem final : public FileSystem {
public:
  ItemKind kind(const URL& url) const override;
  std::expected<DeepSize, std::error_code> sizeBelow(const URL& folder) const override;
  std::expected<std::uint64_t, std::error_code> logicalSize(const URL& url) const override;
  std::error_code removeItem(const URL& url) const override;
  std::expected<URL, std::error_code> canonicalURL(const URL& url) const override;
  std::expected<std::vector<FolderChild>, std::error_code>
  listChildren(const URL& folder) const override;
  std::error_code removeChild(const URL& folder, std::string_view name) const override;
  std::expected<URL, std::error_code> moveToTrash(const URL& url) const override;
};

} // namespace lmr::platform
