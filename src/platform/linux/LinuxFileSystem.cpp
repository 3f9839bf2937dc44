#include "platform/linux/LinuxFileSystem.h"

#include "platform/DirHandle.h"

#include "platform/DirectoryWalk.h"
#include "platform/FileSystemRoot.h"
#include "platform/UniqueFd.h"
#include "platform/linux/LinuxDigest.h"
#include "platform/linux/ParallelFileWalk.h"
#include "platform/linux/ParallelSizeWalk.h"
#include "platform/linux/RemovalWalk.h"
#include "platform/linux/SafePath.h"
#include "platform/linux/SystemCalls.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace lmr::platform {

namespace {

// Past this many numbered candidates the Trash is taken to be full of the same name.
constexpr int kMaximumTrashCandidates = 10000;

// Takes ownership of `fd` in every case.
DirHandle openDirectoryStream(int fd) {
  DIR* directory = fdopendir(fd);
  if (directory == nullptr) {
    close(fd);
  }
  return DirHandle(directory);
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the folder `fd` (ownership taken), which is the entry `name` of `parent` as `status`
// describes it, and removes it unless it keeps special files; `emptied` tells what it kept and
// what went, also when it stays for a failure.
std::error_code removeOpenedFolder(int parent, const char* name, UniqueFd fd,
                                   const struct stat& status, SpecialFiles special,
                                   EmptiedFolder& emptied) {
  std::error_code firstError;
  emptied = emptyFolder(std::move(fd), status.st_dev, special, firstError);
  if (emptied.keptSpecialFiles == 0 && unlinkat(parent, name, AT_REMOVEDIR) != 0 && !firstError) {
    firstError = lastError();
  }
  return firstError;
}

// The folder `name` of `parent`, opened without following it, when it is still the folder
// `status` describes.
std::expected<UniqueFd, std::error_code> openExaminedFolder(int parent, const char* name,
                                                            const struct stat& status) {
  UniqueFd fd(openat(parent, name, kFolderFlags));
  if (!fd) {
    return std::unexpected{lastError()};
  }
  struct stat opened {};
  if (fstat(fd.get(), &opened) != 0 || opened.st_ino != status.st_ino ||
      opened.st_dev != status.st_dev) {
    // Swapped between the check and the open: leave it alone.
    return std::unexpected{std::make_error_code(std::errc::resource_unavailable_try_again)};
  }
  return fd;
}

// Removes the entry `name` of the open folder `parent`, which `status` describes as it was seen
// just now: a folder with everything in it, anything else (a link included) by itself.
std::error_code removeEntry(int parent, const char* name, const struct stat& status) {
  if (!S_ISDIR(status.st_mode)) {
    return unlinkat(parent, name, 0) == 0 ? std::error_code() : lastError();
  }
  auto fd = openExaminedFolder(parent, name, status);
  if (!fd) {
    return fd.error();
  }
  EmptiedFolder emptied;
  return removeOpenedFolder(parent, name, std::move(*fd), status, SpecialFiles::remove, emptied);
}

// The candidate name in the Trash: "name", then "name 2.ext", "name 3.ext", ...
std::string trashCandidate(const std::string& name, int number) {
  if (number == 1) {
    return name;
  }
  const auto dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot != 0 && dot + 1 != name.size();
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  return stem + " " + std::to_string(number) + extension;
}

struct TrashOwner {
  std::string homePath; // under the file-system root
  uid_t uid = 0;
  gid_t gid = 0;
};

std::expected<TrashOwner, std::error_code> trashOwner(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int status = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (status != 0 || found == nullptr) {
    return std::unexpected{make_error_code(FileSystemErrc::ownerUnknown)};
  }
  TrashOwner owner;
  owner.uid = uid;
  owner.gid = found->pw_gid;
  owner.homePath = FileSystemRoot::resolve(uid == 0 ? std::string("/var/root")
                                                    : "/Users/" + std::string(found->pw_name));
  return owner;
}

// Opens the folder `name` of `parent` without following a link, making it when missing as the
// platform makes a Trash on first use: 0700, whatever the umask, and given to `owner`. A folder
// someone else made or put there meanwhile is taken as it is.
std::expected<UniqueFd, std::error_code> openOrMakeFolder(int parent, const char* name,
                                                          const TrashOwner& owner) {
  UniqueFd folder(openat(parent, name, kFolderFlags));
  if (folder) {
    return folder;
  }
  if (errno != ENOENT) {
    return std::unexpected{lastError()};
  }
  const bool made = mkdirat(parent, name, 0700) == 0;
  if (!made && errno != EEXIST) {
    return std::unexpected{lastError()};
  }
  folder.reset(openat(parent, name, kFolderFlags));
  if (!folder) {
    return std::unexpected{lastError()};
  }
  struct stat opened {};
  if (fstat(folder.get(), &opened) != 0) {
    return std::unexpected{lastError()};
  }
  if (made && opened.st_uid == geteuid() &&
      (fchmod(folder.get(), 0700) != 0 || fchown(folder.get(), owner.uid, owner.gid) != 0)) {
    return std::unexpected{lastError()};
  }
  return folder;
}

// The folder that holds the home `owner.homePath` ("<root>/Users", "<root>/var"), reached by
// safe resolution; it must exist.
std::expected<ResolvedPath, std::error_code> homesFolder(const TrashOwner& owner) {
  const auto slash = owner.homePath.rfind('/');
  return openFolderSafely(owner.homePath.substr(0, slash));
}

const char* homeName(const TrashOwner& owner) {
  return owner.homePath.c_str() + owner.homePath.rfind('/') + 1;
}

// Opens "<home>/.Trash", making the home and the Trash for their owner when missing.
std::expected<UniqueFd, std::error_code> openTrash(const TrashOwner& owner) {
  auto holder = homesFolder(owner);
  if (!holder) {
    return std::unexpected{holder.error()};
  }
  auto home = openOrMakeFolder(holder->folder.get(), homeName(owner), owner);
  if (!home) {
    return std::unexpected{home.error()};
  }
  return openOrMakeFolder(home->get(), ".Trash", owner);
}

// Opens the Trash of `reader` (whose account `owner` describes) as that user could itself:
// "<home>/.Trash" in the home it had when its request came, never a home made for it; the Trash
// is made for it when missing, and it must be able to add to it.
std::expected<UniqueFd, std::error_code> openReadersTrash(const TrashOwner& owner,
                                                          const FileReader& reader) {
  if (!reader.home) {
    return std::unexpected{make_error_code(FileSystemErrc::beyondReach)};
  }
  auto holder = homesFolder(owner);
  if (!holder) {
    return std::unexpected{holder.error()};
  }
  const UniqueFd home(openat(holder->folder.get(), homeName(owner), kFolderFlags));
  if (!home) {
    return std::unexpected{lastError()};
  }
  struct stat status {};
  if (fstat(home.get(), &status) != 0) {
    return std::unexpected{lastError()};
  }
  if (identityOf(status) != *reader.home) {
    return std::unexpected{make_error_code(FileSystemErrc::beyondReach)};
  }
  auto trash = openOrMakeFolder(home.get(), ".Trash", owner);
  if (!trash) {
    return std::unexpected{trash.error()};
  }
  if (fstat(trash->get(), &status) != 0) {
    return std::unexpected{lastError()};
  }
  if (!reader.mayAddTo(status)) {
    return std::unexpected{make_error_code(FileSystemErrc::beyondReach)};
  }
  return trash;
}

// Puts what a move into the Trash `trash` took as `taken` back into the folder it came from:
// under the name it had, or a numbered one when that is taken again. What cannot go back (its
// folder gone meanwhile) stays in the Trash.
void moveBack(const HeldItem& item, int trash, const std::string& taken) {
  for (int number = 1; number <= kMaximumTrashCandidates; ++number) {
    const std::string name = trashCandidate(item.name, number);
    if (renameat2(trash, taken.c_str(), item.folder.get(), name.c_str(), RENAME_NOREPLACE) == 0 ||
        errno != EEXIST) {
      return;
    }
  }
}

// Whether nobody but this process's user can add to, remove from or rename in the open folder
// `fd`, nor give anyone else that right: what it holds stays as this process leaves it.
bool onlyOursToChange(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && status.st_uid == geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Moves the held item into the open Trash `trash` under a free name, which it gives. The name
// may lead to another item than the one examined by the time of the rename: what arrived is
// checked, and anything else goes back, but only out of a Trash nobody else can change. In a
// Trash another user may change (the item owner's, or that of the user a removal is made for),
// what is there by the time of the check may be that user's, swapped in after the rename, and
// going back would put it in the item's folder, which that user may not write: it stays.
std::expected<std::string, std::error_code> renameIntoTrash(const HeldItem& item, int trash) {
  for (int number = 1; number <= kMaximumTrashCandidates; ++number) {
    std::string candidate = trashCandidate(item.name, number);
    if (renameat2(item.folder.get(), item.name.c_str(), trash, candidate.c_str(),
                  RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      return std::unexpected{lastError()};
    }
    struct stat arrived {};
    if (fstatat(trash, candidate.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 &&
        identityOf(arrived) == identityOf(item.status)) {
      return candidate;
    }
    if (onlyOursToChange(trash)) {
      moveBack(item, trash, candidate);
    }
    return std::unexpected{make_error_code(FileSystemErrc::notWhatWasFound)};
  }
  return std::unexpected{make_error_code(FileSystemErrc::trashNameExhausted)};
}

// Moves the held item into its owner's Trash (see FileSystem::moveToTrash), or, for `reachFor`,
// into that user's own (see FileSystem::removeFound).
std::expected<URL, std::error_code> moveHeldToTrash(const HeldItem& item,
                                                    const std::optional<FileReader>& reachFor) {
  auto owner = trashOwner(reachFor ? reachFor->uid : item.status.st_uid);
  if (!owner) {
    return std::unexpected{owner.error()};
  }
  auto trash = reachFor ? openReadersTrash(*owner, *reachFor) : openTrash(*owner);
  if (!trash) {
    return std::unexpected{trash.error()};
  }
  auto name = renameIntoTrash(item, trash->get());
  if (!name) {
    return std::unexpected{name.error()};
  }
  return URL::fileURL(owner->homePath + "/.Trash/" + *name, S_ISDIR(item.status.st_mode));
}

// Reads the held regular file through a descriptor of the very file examined and asks `content`
// whether it may go (see FileSystem::removeFound).
std::error_code checkContent(const HeldItem& item, const std::optional<FileReader>& reachFor,
                             const FoundContentCheck& content) {
  const struct stat& status = item.status;
  if (!S_ISREG(status.st_mode)) {
    return make_error_code(FileSystemErrc::kindChanged);
  }
  if (reachFor && !reachFor->mayRead(status.st_uid, status.st_gid, status.st_mode)) {
    return make_error_code(FileSystemErrc::beyondReach);
  }
  // A file grown since the search could make the read last as long as its owner likes: one of
  // another size is not read, and the read takes no more than that size, however it grows.
  if (static_cast<std::uint64_t>(status.st_size) != content.size) {
    return make_error_code(FileSystemErrc::notWhatWasFound);
  }
  auto fd = openHeldItem(item, O_RDONLY | O_NONBLOCK | O_NOATIME);
  if (!fd) {
    return fd.error();
  }
  const auto digest =
      sha256OfOpenFile(fd->get(), status.st_size, content.isCancelled, DigestLength::sizeExamined);
  if (!digest) {
    switch (digest.error().kind) {
    case DigestError::notWhatWasFound:
      return make_error_code(FileSystemErrc::notWhatWasFound);
    case DigestError::cancelled:
      return std::make_error_code(std::errc::operation_canceled);
    default:
      return digest.error().cause ? digest.error().cause
                                  : std::make_error_code(std::errc::io_error);
    }
  }
  return content.accepts(*digest);
}

} // namespace

ItemKind LinuxFileSystem::kind(const URL& url) const {
  struct stat status {};
  if (lstat(url.path().c_str(), &status) != 0) {
    return ItemKind::none;
  }
  return itemKindOf(status.st_mode);
}

std::expected<DeepSize, std::error_code> LinuxFileSystem::sizeBelow(const URL& folder) const {
  // The folder itself is never followed, even as a link of root's: a link is sized as itself.
  std::string path = folder.path();
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  if (path == "/") {
    auto root = openFolderSafely(path);
    if (!root) {
      return std::unexpected{root.error()};
    }
    return sizeBelowInParallel(std::move(root->folder), folder.path());
  }
  const auto item = holdItem(path);
  if (!item) {
    return std::unexpected{item.error()};
  }
  auto fd = openHeldItem(*item, kFolderFlags);
  if (!fd) {
    return std::unexpected{fd.error()};
  }
  return sizeBelowInParallel(std::move(*fd), folder.path());
}

std::expected<void, std::error_code>
LinuxFileSystem::walkBelow(const URL& folder, WalkDetail detail,
                           const FileWalkVisitorMaker& makeVisitor,
                           const std::optional<FileReader>& reachFor) const {
  auto resolved = openFolderSafely(folder.path());
  if (!resolved) {
    return std::unexpected(resolved.error());
  }
  if (reachFor) {
    struct stat status {};
    if (fstat(resolved->folder.get(), &status) != 0) {
      return std::unexpected(lastError());
    }
    if (!reachFor->mayList(status) || !isWithinReach(resolved->folder.get(), status, *reachFor)) {
      return std::unexpected(make_error_code(FileSystemErrc::beyondReach));
    }
  }
  walkBelowInParallel(std::move(resolved->folder), std::move(resolved->path), detail, makeVisitor,
                      reachFor);
  return {};
}

std::expected<FileIdentity, std::error_code>
LinuxFileSystem::folderIdentity(const URL& folder) const {
  auto resolved = openFolderSafely(folder.path());
  if (!resolved) {
    return std::unexpected(resolved.error());
  }
  struct stat status {};
  if (fstat(resolved->folder.get(), &status) != 0) {
    return std::unexpected(lastError());
  }
  return identityOf(status);
}

std::expected<std::uint64_t, std::error_code> LinuxFileSystem::logicalSize(const URL& url) const {
  const auto item = holdItem(url.path());
  if (!item) {
    return std::unexpected{item.error()};
  }
  return S_ISREG(item->status.st_mode) ? static_cast<std::uint64_t>(item->status.st_size) : 0;
}

std::error_code LinuxFileSystem::removeItem(const URL& url) const {
  const auto item = holdItem(url.path());
  if (!item) {
    return item.error();
  }
  return removeEntry(item->folder.get(), item->name.c_str(), item->status);
}

std::expected<URL, std::error_code> LinuxFileSystem::canonicalURL(const URL& url) const {
  auto resolved = resolveSafely(url.path());
  if (!resolved) {
    return std::unexpected{resolved.error()};
  }
  return URL::fileURL(resolved->path, resolved->kind == ItemKind::directory);
}

std::expected<URL, ResolutionFailure> LinuxFileSystem::locatedCanonicalURL(const URL& url) const {
  std::size_t failedComponent = 0;
  auto resolved = resolveSafely(url.path(), &failedComponent);
  if (!resolved) {
    return std::unexpected{ResolutionFailure{resolved.error(), failedComponent}};
  }
  return URL::fileURL(resolved->path, resolved->kind == ItemKind::directory);
}

std::error_code LinuxFileSystem::reachBelow(const URL& folder, std::string_view relative) const {
  auto resolved = openFolderSafely(folder.path());
  if (!resolved) {
    return resolved.error();
  }
  if (relative.empty()) {
    return {};
  }
  if (relative.find('\0') != std::string_view::npos || relative.front() == '/') {
    return std::make_error_code(std::errc::invalid_argument);
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(O_PATH | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string name(relative);
  const UniqueFd item(static_cast<int>(
      syscall(SYS_openat2, resolved->folder.get(), name.c_str(), &how, sizeof how)));
  return item ? std::error_code() : lastError();
}

std::expected<std::vector<FolderChild>, std::error_code>
LinuxFileSystem::listChildren(const URL& folder) const {
  auto resolved = openFolderSafely(folder.path());
  if (!resolved) {
    return std::unexpected{resolved.error()};
  }
  DirHandle directory = openDirectoryStream(resolved->folder.release());
  if (!directory) {
    return std::unexpected{lastError()};
  }
  const int fd = dirfd(directory.get());
  std::vector<FolderChild> children;
  while (const dirent* entry = readdir(directory.get())) {
    if (isDotOrDotDot(entry->d_name)) {
      continue;
    }
    ItemKind kind = ItemKind::none;
    switch (entry->d_type) {
    case DT_REG:
      kind = ItemKind::regularFile;
      break;
    case DT_DIR:
      kind = ItemKind::directory;
      break;
    case DT_LNK:
      kind = ItemKind::symbolicLink;
      break;
    default:
      if (struct stat status{}; fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        kind = itemKindOf(status.st_mode);
      }
    }
    children.push_back({entry->d_name, kind});
  }
  return children;
}

std::error_code LinuxFileSystem::removeChild(const URL& folder, std::string_view name) const {
  const std::string child(name);
  if (child.empty() || isDotOrDotDot(child.c_str()) || child.find('/') != std::string::npos ||
      child.find('\0') != std::string::npos) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  auto resolved = openFolderSafely(folder.path());
  if (!resolved) {
    return resolved.error();
  }
  const int parent = resolved->folder.get();
  struct stat holder {};
  struct stat status {};
  if (fstat(parent, &holder) != 0 ||
      fstatat(parent, child.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return lastError();
  }
  if (S_ISDIR(status.st_mode) && status.st_dev != holder.st_dev) {
    return std::make_error_code(std::errc::cross_device_link);
  }
  return removeEntry(parent, child.c_str(), status);
}

std::expected<URL, std::error_code> LinuxFileSystem::moveToTrash(const URL& url) const {
  const auto item = holdItem(url.path());
  if (!item) {
    return std::unexpected{item.error()};
  }
  return moveHeldToTrash(*item, std::nullopt);
}

std::expected<RemovedItem, std::error_code>
LinuxFileSystem::removeFound(const URL& url, ItemKind expected, FoundRemoval how,
                             const std::optional<FileReader>& reachFor,
                             const FoundContentCheck& content) const {
  auto item = holdItem(url.path());
  if (!item) {
    return std::unexpected{item.error()};
  }
  const struct stat& status = item->status;
  if (expected != ItemKind::none && itemKindOf(status.st_mode) != expected) {
    return std::unexpected{make_error_code(FileSystemErrc::kindChanged)};
  }
  if (reachFor) {
    // Judged on the folder held, which every step below works in.
    struct stat holder {};
    if (fstat(item->folder.get(), &holder) != 0) {
      return std::unexpected{lastError()};
    }
    if (!reachFor->mayUnlink(holder, status) ||
        !isWithinReach(item->folder.get(), holder, *reachFor)) {
      return std::unexpected{make_error_code(FileSystemErrc::beyondReach)};
    }
  }
  if (content) {
    if (const std::error_code refused = checkContent(*item, reachFor, content)) {
      return std::unexpected{refused};
    }
  }
  RemovedItem removed;
  const SpecialFiles special =
      how == FoundRemoval::deleteKeepingSpecialFiles ? SpecialFiles::keep : SpecialFiles::remove;
  if (special == SpecialFiles::keep && isSpecialFile(status.st_mode)) {
    removed.keptSpecialFiles = 1;
    return removed;
  }
  UniqueFd folder;
  if (S_ISDIR(status.st_mode)) {
    struct stat holder {};
    if (fstat(item->folder.get(), &holder) != 0) {
      return std::unexpected{lastError()};
    }
    if (status.st_dev != holder.st_dev) {
      return std::unexpected{std::make_error_code(std::errc::cross_device_link)};
    }
    auto opened = openExaminedFolder(item->folder.get(), item->name.c_str(), status);
    if (!opened) {
      return std::unexpected{opened.error()};
    }
    folder = std::move(*opened);
  } else if (S_ISREG(status.st_mode)) {
    removed.bytes = static_cast<std::uint64_t>(status.st_size);
  }
  if (how == FoundRemoval::moveToTrash) {
    if (folder) {
      removed.bytes = sizeBelowInParallel(std::move(folder), url.path()).bytes;
    }
    auto moved = moveHeldToTrash(*item, reachFor);
    if (!moved) {
      return std::unexpected{moved.error()};
    }
    removed.trashURL = std::move(*moved);
    return removed;
  }
  if (folder) {
    // Once its emptying began, what went is told even where the folder stays.
    EmptiedFolder emptied;
    removed.stays = removeOpenedFolder(item->folder.get(), item->name.c_str(), std::move(folder),
                                       status, special, emptied);
    removed.bytes = emptied.removedBytes;
    removed.keptSpecialFiles = emptied.keptSpecialFiles;
    return removed;
  }
  // A file goes by unlinkat without AT_REMOVEDIR, which cannot take a folder put in its place
  // since the examination.
  if (unlinkat(item->folder.get(), item->name.c_str(), 0) != 0) {
    return std::unexpected{lastError()};
  }
  return removed;
}

} // namespace lmr::platform

namespace lmr::platform {

bool LinuxFileSystem::isDeletableFile(const URL& url) const {
  std::string path = url.path();
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || isDotOrDotDot(path.c_str() + slash + 1) || path.size() == 1) {
    return false;
  }
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat item {};
  struct stat folder {};
  if (lstat(path.c_str(), &item) != 0 || stat(parent.c_str(), &folder) != 0 ||
      faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return false;
  }
  if ((folder.st_mode & S_ISVTX) != 0) {
    const uid_t self = geteuid();
    return self == 0 || self == item.st_uid || self == folder.st_uid;
  }
  return true;
}

std::expected<std::string, std::error_code>
LinuxFileSystem::readProtectedFile(const URL& url, std::uint64_t maximumSize) const {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the caller.
  UniqueFd fd(open(url.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    return std::unexpected(lastError());
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) {
    return std::unexpected(lastError());
  }
  const uid_t self = geteuid();
  const bool trustedOwner = status.st_uid == 0 || status.st_uid == self;
  const bool othersWrite = (status.st_mode & S_IWOTH) != 0;
  const bool groupWrite = (status.st_mode & S_IWGRP) != 0 && status.st_gid != 0;
  if (!S_ISREG(status.st_mode) || !trustedOwner || othersWrite || groupWrite) {
    return std::unexpected(make_error_code(FileSystemErrc::notProtected));
  }
  if (static_cast<std::uint64_t>(status.st_size) > maximumSize) {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  std::string content(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    const ssize_t got = read(fd.get(), content.data() + filled, content.size() - filled);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::unexpected(lastError());
    }
    if (got == 0) {
      break; // shrunk meanwhile: what is there is what it holds
    }
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

} // namespace lmr::platform
