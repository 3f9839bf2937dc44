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

// An unprivileged user for whom the daemon reads: it reads only what the owner and mode bits of
// the file would let this user, as the kernel vouched for it on the socket (uid and primary
// group), read. Supplementary groups are not counted: the check errs on reading less.
struct FileReader {
  uid_t uid = 0;
  gid_t gid = 0;

  // Whether a file owned by `owner` and `group` with permission bits `mode` is readable by
  // this user (root's reads are the caller's business: root is never a FileReader).
  bool mayRead(uid_t owner, gid_t group, mode_t mode) const {
    // The classes are exclusive, as the kernel checks them: an owner without the read bit may
    // not read through the group or other bits.
    if (owner == uid) {
      return (mode & S_IRUSR) != 0;
    }
    if (group == gid) {
      return (mode & S_IRGRP) != 0;
    }
    return (mode & S_IROTH) != 0;
  }
};

// What a read of a found file checks on the file it opened, before it reads a byte.
struct ReadCheck {
  std::optional<FileIdentity> found;
  std::optional<FileReader> reader;
};

} // namespace lmr::platform
