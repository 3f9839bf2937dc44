#pragma once

#include "platform/FileSystem.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lmr::test {

// The real file system with failures on demand: a removal, a move to the Trash or a size read
// of a chosen path fails with a chosen error and touches nothing (tests run as root, so
// permissions cannot make a real call fail). Records the paths it was asked to remove or move.
// removeChild(folder, name) is a removal of the path folder + "/" + name.
class FakeFileSystem final : public platform::FileSystem {
public:
  explicit FakeFileSystem(std::shared_ptr<platform::FileSystem> real = nullptr);

  static std::error_code permissionDenied() {
    return std::make_error_code(std::errc::permission_denied);
  }
  // `path` is matched exactly against URL::path().
  void failRemoval(const std::string& path, std::error_code error = permissionDenied());
  void failMoveToTrash(const std::string& path, std::error_code error = permissionDenied());
  // Both sizeBelow and logicalSize of the path fail. A deep walk above the path meets it as an
  // entry it cannot examine: listed in `unreadable`, its own bytes left out.
  void failSize(const std::string& path, std::error_code error = permissionDenied());
  // copyFile to the destination `path` / setOwner of `path` fails and touches nothing.
  void failCopyTo(const std::string& path, std::error_code error = permissionDenied());
  void failSetOwner(const std::string& path, std::error_code error = permissionDenied());

  // isDeletableFile of the path answers false.
  void markUndeletable(const std::string& path);
  // A walk that meets the folder at `path` cannot open it: the walk's visitor is told, the
  // contents are left out, and a walk of that folder itself fails.
  void failListing(const std::string& path, std::error_code error = permissionDenied());

  // Called with the name of the call ("sizeBelow", "logicalSize", "removeChild", "removeFound",
  // "moveToTrash", "openFolder", "reachBelow" with the folder's path and the relative path
  // joined) and its path right before the real one runs, outside any lock: where a test changes
  // the tree between a walk and what follows it.
  using CallHook = std::function<void(std::string_view call, const std::string& path)>;
  void beforeCall(CallHook hook);

  // Runs at every entry a walkBelow meets, on the walking thread, before the walk's own visitor
  // sees it, with the walk's detail. Set before the walk starts.
  void onWalkEntry(std::function<void(platform::WalkDetail)> hook);

  // How many canonicalURL and locatedCanonicalURL calls were made.
  int resolutions() const;

  // Every removeItem (and removeChild, and removeFound that deletes) / moveToTrash (and
  // removeFound that moves) call, failed ones included, in call order.
  std::vector<std::string> removals() const;
  std::vector<std::string> movesToTrash() const;

  using platform::FileSystem::removeFound;
  using platform::FileSystem::walkBelow;

  platform::ItemKind kind(const URL& url) const override;
  std::expected<platform::DeepSize, std::error_code> sizeBelow(const URL& folder) const override;
  std::expected<void, std::error_code>
  walkBelow(const URL& folder, platform::WalkDetail detail,
            const platform::FileWalkVisitorMaker& makeVisitor,
            const std::optional<platform::FileReader>& reachFor) const override;
  std::expected<std::uint64_t, std::error_code> logicalSize(const URL& url) const override;
  std::error_code removeItem(const URL& url) const override;
  std::expected<URL, std::error_code> canonicalURL(const URL& url) const override;
  std::expected<URL, platform::ResolutionFailure>
  locatedCanonicalURL(const URL& url) const override;
  std::error_code reachBelow(const URL& folder, std::string_view relative) const override;
  std::expected<std::vector<platform::FolderChild>, std::error_code>
  listChildren(const URL& folder) const override;
  std::error_code removeChild(const URL& folder, std::string_view name) const override;
  // Fails as a size read of the path set to fail does, then as the removal or move of it does;
  // a folder's bytes leave out those of the paths below it set to fail, as sizeBelow does.
  std::expected<platform::RemovedItem, std::error_code>
  removeFound(const URL& url, platform::ItemKind expected, platform::FoundRemoval how,
              const std::optional<platform::FileReader>& reachFor,
              const platform::FoundContentCheck& content) const override;
  std::expected<platform::FileIdentity, std::error_code>
  folderIdentity(const URL& folder) const override;
  std::expected<URL, std::error_code> moveToTrash(const URL& url) const override;
  std::error_code copyFile(const URL& source, const URL& destination, mode_t mode,
                           platform::CopySource check) const override;
  std::error_code setOwner(const URL& url, uid_t uid, gid_t gid) const override;
  std::expected<URL, std::error_code> makePrivateFolder(const URL& parent,
                                                        std::string_view prefix) const override;
  std::error_code makeFolders(const URL& folder, mode_t mode) const override;
  std::expected<uid_t, std::error_code> owner(const URL& url) const override;
  std::expected<platform::UniqueFd, std::error_code> openFolder(const URL& url) const override;
  bool isDeletableFile(const URL& url) const override;
  std::expected<std::string, std::error_code>
  readProtectedFile(const URL& url, std::uint64_t maximumSize) const override;

private:
  std::error_code failure(const std::map<std::string, std::error_code>& failures,
                          const std::string& path) const;
  std::error_code recordRemoval(const std::string& path) const;
  std::error_code recordMove(const std::string& path) const;
  void runHook(std::string_view call, const std::string& path) const;
  // The bytes of the paths set to fail below `folder`, and those paths.
  std::uint64_t failingBytesBelow(const URL& folder, std::vector<std::string>& failing) const;

  std::shared_ptr<platform::FileSystem> real_;
  mutable std::mutex mutex_;
  std::map<std::string, std::error_code> removalFailures_;
  std::map<std::string, std::error_code> moveFailures_;
  std::map<std::string, std::error_code> sizeFailures_;
  std::map<std::string, std::error_code> copyFailures_;
  std::map<std::string, std::error_code> ownerFailures_;
  std::set<std::string> undeletable_;
  std::map<std::string, std::error_code> listingFailures_;
  mutable std::vector<std::string> removals_;
  mutable std::vector<std::string> movesToTrash_;
  CallHook beforeCall_;
  std::function<void(platform::WalkDetail)> walkEntryHook_;
  mutable std::atomic<int> resolutions_{0};
};

} // namespace lmr::test
