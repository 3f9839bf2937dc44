#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace lmr::platform {

// Which file a walk met: the device and inode it saw. A later read or removal of what the walk
// found opens the name again relative to its folder and goes on only while it leads to this
// very file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

// An unprivileged user for whom the daemon reads, walks and removes: it reaches only what the
// owner and mode bits would let this user, as the kernel vouched for it on the socket (uid and
// primary group), reach itself, and only below its own home folder. Supplementary groups and
// ACLs are not counted: the checks err on reaching less. Root is never a FileReader.
struct FileReader {
  uid_t uid = 0;
  gid_t gid = 0;
  // The user's home folder as the request found it: a walk or a removal for this user stays
  // below it. None (no account, no home): nothing is within reach.
  std::optional<FileIdentity> home = std::nullopt;

  // Whether a file owned by `owner` and `group` with permission bits `mode` is readable by
  // this user.
  bool mayRead(uid_t owner, gid_t group, mode_t mode) const {
    return grants(owner, group, mode, S_IROTH);
  }
  // Whether this user may pass through the folder `folder` (its search bit).
  bool maySearch(const struct stat& folder) const {
    return grants(folder.st_uid, folder.st_gid, folder.st_mode, S_IXOTH);
  }
  // Whether this user may list the folder `folder` and pass through it.
  bool mayList(const struct stat& folder) const {
    return grants(folder.st_uid, folder.st_gid, folder.st_mode, S_IROTH | S_IXOTH);
  }
  // Whether this user may add an entry to the folder `folder` (write and search on it).
  bool mayAddTo(const struct stat& folder) const {
    return grants(folder.st_uid, folder.st_gid, folder.st_mode, S_IWOTH | S_IXOTH);
  }
  // Whether this user may unlink `item` from `folder`: write and search on the folder, and in a
  // folder with the sticky bit only the item's owner or the folder's.
  bool mayUnlink(const struct stat& folder, const struct stat& item) const {
    if (!mayAddTo(folder)) {
      return false;
    }
    return (folder.st_mode & S_ISVTX) == 0 || item.st_uid == uid || folder.st_uid == uid;
  }

private:
  // Whether every bit of `wanted` (given as the "other" class's bits) is granted. The classes
  // are exclusive, as the kernel checks them: an owner without a bit may not have it through
  // the group or other bits.
  bool grants(uid_t owner, gid_t group, mode_t mode, mode_t wanted) const {
    const mode_t granted = owner == uid ? mode >> 6 : group == gid ? mode >> 3 : mode;
    return (granted & wanted) == wanted;
  }
};

// What a read of a found file checks on the file it opened, before it reads a byte.
struct ReadCheck {
  std::optional<FileIdentity> found;
  std::optional<FileReader> reader;
  // The size the search found the file at: a file of another size is not what was found and is
  // not read, and the read takes no more than that size.
  std::optional<std::uint64_t> size = std::nullopt;
};

} // namespace lmr::platform
