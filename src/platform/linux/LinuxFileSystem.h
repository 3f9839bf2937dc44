#pragma once

#include "platform/FileSystem.h"

namespace lmr::platform {

// fd-relative calls (openat, fstatat, unlinkat, renameat2) that never follow a link. The Trash
// of a user lies under the file-system root: "<root>/Users/<name>/.Trash", and root's is
// "<root>/var/root/.Trash".
class LinuxFileSystem final : public FileSystem {
public:
  // The largest file copyFile copies: it copies job files and scripts, and a source that a user
  // can grow must not fill the destination's file system.
  static constexpr std::uint64_t maxCopyBytes = 16 * 1024 * 1024;

  using FileSystem::removeFound;
  using FileSystem::walkBelow;

  ItemKind kind(const URL& url) const override;
  std::expected<DeepSize, std::error_code> sizeBelow(const URL& folder) const override;
  std::expected<void, std::error_code>
  walkBelow(const URL& folder, WalkDetail detail, const FileWalkVisitorMaker& makeVisitor,
            const std::optional<FileReader>& reachFor) const override;
  std::expected<std::uint64_t, std::error_code> logicalSize(const URL& url) const override;
  std::error_code removeItem(const URL& url) const override;
  std::expected<URL, std::error_code> canonicalURL(const URL& url) const override;
  std::expected<URL, ResolutionFailure> locatedCanonicalURL(const URL& url) const override;
  std::error_code reachBelow(const URL& folder, std::string_view relative) const override;
  std::expected<std::vector<FolderChild>, std::error_code>
  listChildren(const URL& folder) const override;
  std::error_code removeChild(const URL& folder, std::string_view name) const override;
  std::expected<RemovedItem, std::error_code>
  removeFound(const URL& url, ItemKind expected, FoundRemoval how,
              const std::optional<FileReader>& reachFor,
              const FoundContentCheck& content) const override;
  std::expected<FileIdentity, std::error_code> folderIdentity(const URL& folder) const override;
  std::expected<URL, std::error_code> moveToTrash(const URL& url) const override;
  std::error_code copyFile(const URL& source, const URL& destination, mode_t mode,
                           CopySource check) const override;
  std::error_code setOwner(const URL& url, uid_t uid, gid_t gid) const override;
  std::expected<URL, std::error_code> makePrivateFolder(const URL& parent,
                                                        std::string_view prefix) const override;
  std::error_code makeFolders(const URL& folder, mode_t mode) const override;
  std::expected<uid_t, std::error_code> owner(const URL& url) const override;
  std::expected<UniqueFd, std::error_code> openFolder(const URL& url) const override;
  bool isDeletableFile(const URL& url) const override;
  std::expected<std::string, std::error_code>
  readProtectedFile(const URL& url, std::uint64_t maximumSize) const override;
};

} // namespace lmr::platform
