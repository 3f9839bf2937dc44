#pragma once

#include "platform/FileWalk.h"
#include "platform/FoundFile.h"
#include "platform/ItemKind.h"
#include "platform/URL.h"
#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace lmr::platform {

// Failures of our own; everything else is reported as the errno value of the failing call
// (std::generic_category), so `error.message()` is the text to log.
enum class FileSystemErrc {
  ownerUnknown = 1,   // the item's owner has no account, so there is no Trash to move it to
  trashNameExhausted, // every candidate name in the Trash is taken
  untrustedLink,      // a path passes through a symbolic link that another user could have made
  notProtected,       // a file that someone besides root and this process's user could have written
  notWhatWasFound,    // the name no longer leads to the file a walk met there
  kindChanged,        // the item is no longer of the kind a removal was asked to take
  beyondReach,        // the user the call is made for could not reach the item by itself
  contentRefused,     // the check of a found file's content refused its removal
};
const std::error_category& fileSystemCategory();
std::error_code make_error_code(FileSystemErrc code);

} // namespace lmr::platform

template <> struct std::is_error_code_enum<lmr::platform::FileSystemErrc> : std::true_type {};

namespace lmr::platform {

// What the source of copyFile must be.
enum class CopySource {
  regularFile,
  // A regular file that neither its group nor others may write, so that no one but its owner
  // can have changed what is about to be installed.
  protectedFile,
};

// What a deep walk below a folder met: every entry it visited (hidden items and package
// contents included), the logical size (st_size) of the regular files among them, and the host
// paths of the entries it listed but could not examine (in no particular order; they add no
// bytes).
struct DeepSize {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> unreadable;
};

// What a removal of a found item does with it.
enum class FoundRemoval {
  deletePermanently,
  moveToTrash,
  // Deletes for good all but the sockets, FIFOs and device nodes, which stay with every folder
  // on the way to them: they are the live ends of running programs (an X server's socket, a
  // tmux session's) and hold no bytes, so emptying a folder of clutter must not take them.
  deleteKeepingSpecialFiles,
};

// What removeFound took away: the logical size of the item (of a folder, of the regular files
// below it), measured through the descriptors the removal held (a folder deleted: as its files
// went; moved to the Trash: before it moved), and the item's URL in the Trash when it was moved
// there. A removal that keeps special files also tells how many it left: the item itself, or
// those below it, whose folders stay too. A folder deleted in part stays for the first failure
// its removal met (`stays`): `bytes` is then what went below it.
struct RemovedItem {
  std::uint64_t bytes = 0;
  std::optional<URL> trashURL;
  std::uint64_t keptSpecialFiles = 0;
  std::error_code stays;
};

// What a removal of a found regular file checks of its content, right before it goes. The file
// is read through the descriptor of the very file the removal examined, and only when it still
// has the size the search found: one of another size is not what was found, and is not read.
struct FoundContentCheck {
  // The file's size when the search found it.
  std::uint64_t size = 0;
  // Asked between the blocks of the read, from the thread that reads: once it answers true, the
  // read stops and the removal fails with std::errc::operation_canceled.
  std::function<bool()> isCancelled;
  // Given the SHA-256 of the content (64 lower-case hex digits): an error keeps the file where it
  // is and is what the removal fails with.
  std::function<std::error_code(const std::string& sha256)> accepts;

  explicit operator bool() const { return static_cast<bool>(accepts); }
};

// The kind a removal of a found item at `url` expects: a folder when the URL says it names one
// (as a walk's URLs of folders do), any kind otherwise.
inline ItemKind foundKind(const URL& url) {
  return url.hasDirectoryPath() ? ItemKind::directory : ItemKind::none;
}

// Why safe resolution failed, and where: the index of the path's component (counted without
// empty components, "." and ".." included) whose resolution failed, a link's target included.
struct ResolutionFailure {
  std::error_code error;
  std::size_t component = 0;
};

// One entry of a folder, as a shallow listing gives it.
struct FolderChild {
  std::string name;
  ItemKind kind = ItemKind::none;
};

// Walks, sizes, existence, removal and the Trash. No call follows a symbolic link: a link is
// examined, counted, removed or moved as the link itself, and walks never pass through one.
//
// Safe resolution (canonicalURL, listChildren, removeChild): a path is opened one component at
// a time from "/", each folder relative to the one before. A symbolic link on the way is
// followed only when both the link and the folder holding it belong to root or to this
// process's effective user (the links of the system's own layout, such as "/tmp" ->
// "private/tmp"); a link that another user could have made, in a home folder say, fails the
// call with FileSystemErrc::untrustedLink. More than 40 links fail with ELOOP.
class FileSystem {
public:
  virtual ~FileSystem() = default;

  // What the path names, without following a final link (a dangling link still exists).
  virtual ItemKind kind(const URL& url) const = 0;
  bool exists(const URL& url) const { return kind(url) != ItemKind::none; }

  // Deep walk of everything below `folder` (not the folder itself), which is reached by safe
  // resolution. Entries that cannot be
  // examined are listed in `unreadable` and passed over; a sub-folder that cannot be opened
  // keeps its contents out of the figure. Large trees are walked by several threads at once.
  // Fails only when `folder` itself cannot be opened as a folder (for example ENOTDIR for a
  // plain file or a link, ENOENT for nothing there).
  virtual std::expected<DeepSize, std::error_code> sizeBelow(const URL& folder) const = 0;

  // Visits everything below `folder` (not the folder itself), hidden entries and links included,
  // on several threads at once, each with its own visitor from `makeVisitor`; the order of the
  // entries is not defined. `folder` is reached by safe resolution, and every folder below it is
  // opened relative to its parent without following a link, so the walk never leaves the tree.
  // A folder below that cannot be opened is reported to the visitor and the walk goes on. Fails
  // only when `folder` itself cannot be reached or opened as a folder.
  //
  // With `reachFor`, the walk is made for that unprivileged user and lists only what it could
  // list itself: `folder` must be within its reach (isWithinReach, platform/DirectoryWalk.h) and
  // listable by it (FileSystemErrc::beyondReach otherwise), and a folder below that it may not
  // list is reported to the visitor as a folder that could not be opened, with beyondReach.
  // Each folder is judged through the descriptor the walk opened.
  virtual std::expected<void, std::error_code>
  walkBelow(const URL& folder, WalkDetail detail, const FileWalkVisitorMaker& makeVisitor,
            const std::optional<FileReader>& reachFor) const = 0;
  std::expected<void, std::error_code> walkBelow(const URL& folder, WalkDetail detail,
                                                 const FileWalkVisitorMaker& makeVisitor) const {
    return walkBelow(folder, detail, makeVisitor, std::nullopt);
  }

  // The logical size of the item itself: st_size for a regular file, 0 for anything else. The
  // folder holding it is reached by safe resolution. Fails when the item cannot be examined.
  virtual std::expected<std::uint64_t, std::error_code> logicalSize(const URL& url) const = 0;

  // Removes the item and, for a folder, everything below it, fd-relative, never following a
  // link and never entering another file system mounted below it. The folder holding the item
  // is reached by safe resolution; "/" and paths ending in "." or ".." are refused (EINVAL).
  // Goes on past entries that cannot be removed and reports the first failure; success only
  // when the item is gone.
  virtual std::error_code removeItem(const URL& url) const = 0;

  // The path made canonical by safe resolution: no ".", "..", repeated "/" or link left in it.
  // The result is a directory URL when the item is a folder. Fails when a component is missing
  // (ENOENT), is not a folder (ENOTDIR), or is a link that may not be followed.
  virtual std::expected<URL, std::error_code> canonicalURL(const URL& url) const = 0;
  // The same, telling on failure which component failed: what exists of a path is found with
  // one resolution instead of one per leading part.
  virtual std::expected<URL, ResolutionFailure> locatedCanonicalURL(const URL& url) const = 0;
  // Whether `relative` (components below `folder`, with no "." or "..") names an item reached
  // from `folder` without passing any symbolic link, the last component's included, and without
  // leaving it: `folder` is reached by safe resolution, the rest in one resolution of the kernel
  // that follows no link and never climbs out (ELOOP for a link, EXDEV for a way out). An empty
  // `relative` names `folder` itself. The work is one resolution, whatever the links below.
  virtual std::error_code reachBelow(const URL& folder, std::string_view relative) const = 0;

  // The direct children of `folder` (hidden ones included, "." and ".." left out), in the order
  // the file system lists them, each with its kind seen without following it. The folder is
  // reached by safe resolution.
  virtual std::expected<std::vector<FolderChild>, std::error_code>
  listChildren(const URL& folder) const = 0;

  // Removes the child `name` of `folder` and, when it is a folder, everything below it. The
  // folder is reached by safe resolution and held open; the child is examined again right
  // before it goes, relative to it: a link is removed as the link, a folder is emptied
  // fd-relative without following links and never on another file system (a child folder or
  // anything below it that is mounted from elsewhere fails with EXDEV and stays). `name` must
  // be one plain component (EINVAL otherwise). Goes on past entries that cannot be removed and
  // reports the first failure; success only when the child is gone.
  virtual std::error_code removeChild(const URL& folder, std::string_view name) const = 0;

  // Removes (or moves to the Trash, as moveToTrash does) the item at `url` that a walk or a
  // listing found, only while it is of the kind `expected` (ItemKind::none takes any kind): the
  // folder holding it is reached by safe resolution and held, the item is examined relative to
  // it once, and that examination decides. Anything else there fails with
  // FileSystemErrc::kindChanged and stays: a found file is unlinked only as a file, never as a
  // folder put in its place. A folder is opened relative to its holder without following it,
  // checked to be the folder examined, and emptied (or sized) through that descriptor; one
  // mounted from another file system than its holder fails with EXDEV. Gives what went; a
  // folder's deletion goes on past entries below that cannot be removed, and once it began it
  // gives what went also when the folder stays, with the first failure it met
  // (RemovedItem::stays). Deleting with deleteKeepingSpecialFiles leaves a socket, FIFO or device
  // node where it is, the item itself or one below a folder; a folder holding one at any depth is
  // emptied of everything else and stays, and neither is a failure.
  //
  // A move to the Trash checks, once the item is there, that what arrived is the item examined;
  // for anything else the call fails with FileSystemErrc::notWhatWasFound. What is there is
  // moved back where it came from (under a numbered name when its own is taken again) only out
  // of a Trash that nobody but this process's user can change; a Trash another user can change
  // (the item owner's or `reachFor`'s, when that is another user) keeps it, since it may be that
  // user's entry, put there after the move, and the item's folder may be one that user may not
  // write.
  //
  // With `reachFor`, the removal is made for that unprivileged user and takes only what it
  // could unlink itself: the held folder must be within its reach (isWithinReach) and let it
  // unlink the item examined (FileReader::mayUnlink); anything else fails with
  // FileSystemErrc::beyondReach and stays. Its move to the Trash goes into that user's own
  // Trash ("<home>/.Trash", made for it, 0700, in the home it had when the request came, never
  // in a home made for it), whoever owns the item, and only when that user may add to it.
  //
  // With `content`, a regular file (any other kind fails with kindChanged) of the size it gives
  // (notWhatWasFound otherwise, unread) is read through the descriptor of the file examined, and
  // goes only when `content` accepts its digest; for `reachFor`, only when that user may read it
  // (beyondReach otherwise).
  virtual std::expected<RemovedItem, std::error_code>
  removeFound(const URL& url, ItemKind expected, FoundRemoval how,
              const std::optional<FileReader>& reachFor,
              const FoundContentCheck& content) const = 0;
  std::expected<RemovedItem, std::error_code>
  removeFound(const URL& url, ItemKind expected, FoundRemoval how,
              const std::optional<FileReader>& reachFor) const {
    return removeFound(url, expected, how, reachFor, {});
  }
  std::expected<RemovedItem, std::error_code> removeFound(const URL& url, ItemKind expected,
                                                          FoundRemoval how) const {
    return removeFound(url, expected, how, std::nullopt, {});
  }

  // Which folder `folder` names, reached by safe resolution.
  virtual std::expected<FileIdentity, std::error_code> folderIdentity(const URL& folder) const = 0;

  // Moves the item into the Trash of the user who owns it (<home>/.Trash; the Trash, and the
  // home when missing, are made for the owner, 0700, never through a link) by a rename that never
  // replaces anything; a taken name becomes "name 2.ext", "name 3.ext", ... Gives the item's URL in
  // the Trash. The folder holding the item is reached by safe resolution. A move to another file
  // system fails with EXDEV (std::errc::cross_device_link): nothing is copied.
  virtual std::expected<URL, std::error_code> moveToTrash(const URL& url) const = 0;

  // Copies the file `source` to a new file `destination` with the permissions `mode`. Both
  // folders are reached by safe resolution and neither last component is followed: a link as
  // the source fails with ELOOP, and the destination is created exclusively, so an existing
  // item (a link included) fails the copy with EEXIST and stays as it is. A source that is not
  // what `check` asks fails with EPERM (not a regular file: EINVAL), one larger than
  // the implementation's limit with EFBIG. On any failure nothing is left at the destination.
  virtual std::error_code copyFile(const URL& source, const URL& destination, mode_t mode,
                                   CopySource check) const = 0;

  // Gives the item to `uid` and `gid` without following a link; its folder is reached by safe
  // resolution.
  virtual std::error_code setOwner(const URL& url, uid_t uid, gid_t gid) const = 0;

  // Creates a new folder with a unique name that starts with `prefix` inside `parent` (reached
  // by safe resolution), usable by its owner alone (0700).
  virtual std::expected<URL, std::error_code> makePrivateFolder(const URL& parent,
                                                                std::string_view prefix) const = 0;
  // Makes the folder and the folders missing above it, each with the permissions `mode` whatever
  // the umask, owned by this process's user. The part of the path that exists is reached by safe
  // resolution, and each folder made is opened from the one above it without following a link,
  // so nothing is ever made through a link. A folder already there is taken as it is; anything
  // else in the way fails the call (ENOTDIR, or ELOOP for a link).
  virtual std::error_code makeFolders(const URL& folder, mode_t mode) const = 0;
  // The user who owns the item, examined as itself (a link as the link); the folder holding it
  // is reached by safe resolution.
  virtual std::expected<uid_t, std::error_code> owner(const URL& url) const = 0;
  // The folder at `url`, held open for reading: the folder holding it is reached by safe
  // resolution and the folder itself opened relative to it without following it, so a link in
  // its place fails (ELOOP), as anything else but a folder does (ENOTDIR). What the caller does
  // in the folder afterwards goes through this descriptor, wherever its path leads meanwhile.
  virtual std::expected<UniqueFd, std::error_code> openFolder(const URL& url) const = 0;
  // Whether this process could remove the item (examined as itself, a link as the link): it
  // exists and the folder holding it is writable and searchable by the process's effective
  // user; in a folder with the sticky bit only root, the item's owner and the folder's owner
  // may remove it.
  virtual bool isDeletableFile(const URL& url) const = 0;

  // The content of a file that nobody but root and this process's user can have written: a
  // regular file owned by one of them, with no write bit for others and a group write bit only
  // for root's group. It is opened without following a final link and checked through the open
  // descriptor, so what is checked is what is read. Fails with FileSystemErrc::notProtected
  // when it is no such file, EFBIG when it holds more than `maximumSize` bytes, and with the
  // errno of the failing call otherwise.
  virtual std::expected<std::string, std::error_code>
  readProtectedFile(const URL& url, std::uint64_t maximumSize) const = 0;
};

} // namespace lmr::platform
