#include "platform/linux/SafePath.h"

#include "platform/FileSystem.h"
#include "platform/linux/SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lmr::platform {

namespace {

// As the kernel allows (MAXSYMLINKS).
constexpr int kMaximumLinks = 40;

// Root's links and our own are part of the layout we were given; anyone else's may be a trap.
bool isTrustedOwner(uid_t owner) {
  return owner == 0 || owner == geteuid();
}

// Puts the components of `path` in front of `pending`, in order.
void prependComponents(std::deque<std::string>& pending, std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) {
      components.emplace_back(path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  pending.insert(pending.begin(), components.begin(), components.end());
}

std::expected<std::string, std::error_code> readLink(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) {
      return std::unexpected{lastError()};
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The folders entered so far, from "/" down; the last one is where the next component is looked
// up, and ".." goes back one. However deep the path, only the last `kHeldChainLevels` folders
// stay open: a folder above them is reached again through "..", and only while it is the very
// folder (device and inode) the resolution came down from.
class FolderChain {
public:
  static constexpr std::size_t kHeldChainLevels = 16;

  FolderChain() : root_(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

  bool isOpen() const { return static_cast<bool>(root_); }
  int current() const { return chain_.empty() ? root_.get() : chain_.back().folder.get(); }
  // Enters the folder `name` of the current one, opened as `folder`.
  std::error_code enter(std::string name, UniqueFd folder) {
    struct stat status {};
    if (fstat(folder.get(), &status) != 0) {
      return lastError();
    }
    chain_.push_back({std::move(name), identityOf(status), std::move(folder)});
    if (chain_.size() > kHeldChainLevels) {
      chain_[chain_.size() - kHeldChainLevels - 1].folder.reset();
    }
    return {};
  }
  std::error_code leave() {
    if (chain_.empty()) {
      return {};
    }
    const UniqueFd below = std::move(chain_.back().folder);
    chain_.pop_back();
    if (chain_.empty() || chain_.back().folder) {
      return {};
    }
    UniqueFd above(openat(below.get(), "..", kFolderFlags));
    struct stat status {};
    if (!above || fstat(above.get(), &status) != 0) {
      return lastError();
    }
    if (identityOf(status) != chain_.back().identity) {
      return make_error_code(FileSystemErrc::notWhatWasFound);
    }
    chain_.back().folder = std::move(above);
    return {};
  }
  void backToRoot() { chain_.clear(); }

  std::string path(const std::string& last = {}) const {
    std::string result;
    for (const Level& level : chain_) {
      result += '/';
      result += level.name;
    }
    if (!last.empty()) {
      result += '/';
      result += last;
    }
    return result.empty() ? "/" : result;
  }

  UniqueFd takeCurrent() {
    if (chain_.empty()) {
      return std::move(root_);
    }
    return std::move(chain_.back().folder);
  }

private:
  struct Level {
    std::string name;
    FileIdentity identity;
    UniqueFd folder; // none above the last kHeldChainLevels
  };

  UniqueFd root_;
  std::vector<Level> chain_;
};

// Whether `path` is absolute and already canonical: no empty, "." or ".." component.
bool isCanonicalPath(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') {
    return false;
  }
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, slash - start);
    if (component.empty() || component == "." || component == "..") {
      return false;
    }
    start = slash + 1;
  }
  return path.find('\0') == std::string_view::npos;
}

// The folder at the canonical `path` opened following no link on the way and never leaving "/":
// what the step-by-step resolution gives whenever the path passes no link. A path longer than
// one call takes is opened a part at a time, each part from the folder the one before opened,
// which is then let go.
UniqueFd openFolderWithoutLinks(std::string_view path) {
  static const UniqueFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    return UniqueFd();
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kFolderFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  UniqueFd folder;
  std::string_view rest = path.substr(1);
  while (!rest.empty()) {
    // A part ends at a separator within what one call takes; a name longer than that is passed
    // whole, for the kernel to refuse.
    std::size_t length = rest.size();
    if (length >= PATH_MAX) {
      const std::size_t slash = rest.rfind('/', PATH_MAX - 1);
      length = slash == std::string_view::npos || slash == 0 ? rest.size() : slash;
    }
    const std::string part(rest.substr(0, length));
    rest.remove_prefix(std::min(length + 1, rest.size()));
    folder = UniqueFd(static_cast<int>(
        syscall(SYS_openat2, folder ? folder.get() : root.get(), part.c_str(), &how, sizeof how)));
    if (!folder) {
      return folder;
    }
  }
  return folder;
}

} // namespace

ItemKind itemKindOf(mode_t mode) {
  if (S_ISREG(mode)) {
    return ItemKind::regularFile;
  }
  if (S_ISDIR(mode)) {
    return ItemKind::directory;
  }
  return S_ISLNK(mode) ? ItemKind::symbolicLink : ItemKind::other;
}

std::expected<ResolvedPath, std::error_code> resolveSafely(std::string_view path,
                                                           std::size_t* failedComponent) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return std::unexpected{std::make_error_code(std::errc::invalid_argument)};
  }
  FolderChain chain;
  if (!chain.isOpen()) {
    return std::unexpected{lastError()};
  }
  std::deque<std::string> pending;
  prependComponents(pending, path);
  // The components of `path` itself are always the last ones pending: a link's target goes in
  // front of them.
  const std::size_t components = pending.size();
  std::size_t ownPending = components;
  std::size_t current = 0;
  const auto failure = [&](std::error_code error) {
    if (failedComponent != nullptr) {
      *failedComponent = current;
    }
    return std::unexpected{error};
  };
  int links = 0;
  while (!pending.empty()) {
    if (pending.size() == ownPending) {
      current = components - ownPending--;
    }
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") {
      continue;
    }
    if (name == "..") {
      if (const std::error_code error = chain.leave()) {
        return failure(error);
      }
      continue;
    }
    struct stat status {};
    if (fstatat(chain.current(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return failure(lastError());
    }
    if (S_ISLNK(status.st_mode)) {
      struct stat holder {};
      if (fstat(chain.current(), &holder) != 0) {
        return failure(lastError());
      }
      if (!isTrustedOwner(status.st_uid) || !isTrustedOwner(holder.st_uid)) {
        return failure(make_error_code(FileSystemErrc::untrustedLink));
      }
      if (++links > kMaximumLinks) {
        return failure(std::make_error_code(std::errc::too_many_symbolic_link_levels));
      }
      auto target = readLink(chain.current(), name);
      if (!target) {
        return failure(target.error());
      }
      if (!target->empty() && target->front() == '/') {
        chain.backToRoot();
      }
      prependComponents(pending, *target);
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      // Only "." and ".." may follow an item that is not a folder, and not even those.
      if (!pending.empty()) {
        return failure(std::make_error_code(std::errc::not_a_directory));
      }
      return ResolvedPath{chain.path(name), itemKindOf(status.st_mode), UniqueFd()};
    }
    // O_NOFOLLOW: a folder swapped for a link since the check is refused, not followed.
    UniqueFd folder(openat(chain.current(), name.c_str(), kFolderFlags));
    if (!folder) {
      return failure(lastError());
    }
    if (const std::error_code error = chain.enter(std::move(name), std::move(folder))) {
      return failure(error);
    }
  }
  std::string canonical = chain.path();
  return ResolvedPath{std::move(canonical), ItemKind::directory, chain.takeCurrent()};
}

std::expected<ResolvedPath, std::error_code> openFolderSafely(std::string_view path) {
  // Most paths pass no link at all: those are opened at once, the others (and every failure,
  // for its precise error) go step by step.
  if (isCanonicalPath(path)) {
    if (UniqueFd folder = openFolderWithoutLinks(path)) {
      return ResolvedPath{std::string(path), ItemKind::directory, std::move(folder)};
    }
  }
  auto resolved = resolveSafely(path);
  if (resolved && resolved->kind != ItemKind::directory) {
    return std::unexpected{std::make_error_code(std::errc::not_a_directory)};
  }
  return resolved;
}

FileIdentity identityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

namespace {

// holdItem, through the folder `kept` holds when it is the item's.
std::expected<HeldItem, std::error_code>
holdItemThrough(std::string_view path, const std::optional<FileIdentity>& found, KeptFolder* kept) {
  const auto slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return std::unexpected{std::make_error_code(std::errc::invalid_argument)};
  }
  HeldItem item;
  item.name = std::string(path.substr(slash + 1));
  item.folderPath = slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
  if (item.name.empty() || item.name == "." || item.name == "..") {
    return std::unexpected{std::make_error_code(std::errc::invalid_argument)};
  }
  if (kept != nullptr && kept->folder && kept->path == item.folderPath) {
    item.folder = std::move(kept->folder);
    item.folderPath = kept->resolvedPath;
  } else {
    auto folder = openFolderSafely(item.folderPath);
    if (!folder) {
      return std::unexpected{folder.error()};
    }
    if (kept != nullptr) {
      kept->folder.reset();
      kept->path = std::move(item.folderPath);
    }
    item.folder = std::move(folder->folder);
    item.folderPath = std::move(folder->path);
  }
  // A folder held through `kept` stays kept when its item fails.
  const auto failure = [&](std::error_code error) {
    if (kept != nullptr) {
      keepFolder(item, *kept);
    }
    return std::unexpected{error};
  };
  if (fstatat(item.folder.get(), item.name.c_str(), &item.status, AT_SYMLINK_NOFOLLOW) != 0) {
    return failure(lastError());
  }
  if (found && identityOf(item.status) != *found) {
    return failure(make_error_code(FileSystemErrc::notWhatWasFound));
  }
  return item;
}

} // namespace

std::expected<HeldItem, std::error_code> holdItem(std::string_view path,
                                                  const std::optional<FileIdentity>& found) {
  return holdItemThrough(path, found, nullptr);
}

std::expected<HeldItem, std::error_code>
holdItem(std::string_view path, const std::optional<FileIdentity>& found, KeptFolder& kept) {
  return holdItemThrough(path, found, &kept);
}

void keepFolder(HeldItem& item, KeptFolder& kept) {
  kept.folder = std::move(item.folder);
  kept.resolvedPath = std::move(item.folderPath);
}

std::expected<UniqueFd, std::error_code> openHeldItem(const HeldItem& item, int flags) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(openat(item.folder.get(), item.name.c_str(), flags));
  if (!fd && errno == EPERM && (flags & O_NOATIME) != 0) {
    // Only the file's owner (or a process that may act as any owner) may leave the access
    // time alone.
    fd.reset(openat(item.folder.get(), item.name.c_str(), flags & ~O_NOATIME));
  }
  if (!fd) {
    return std::unexpected{lastError()};
  }
  struct stat opened {};
  if (fstat(fd.get(), &opened) != 0) {
    return std::unexpected{lastError()};
  }
  if (identityOf(opened) != identityOf(item.status)) {
    return std::unexpected{make_error_code(FileSystemErrc::notWhatWasFound)};
  }
  return fd;
}

} // namespace lmr::platform
