/*
 * Walks a folder tree on top of the descent in platform/FolderDescent.h. A Walker opens the root
 * without following a link, then, as descend() calls it back, turns each entry into a WalkEntry
 * for the caller's visitor and maps the visitor's answer to a descent step. With a WalkReach, the
 * root must be within the user's reach and every folder opened must be listable by that user,
 * judged through its descriptor. isWithinReach decides reach by climbing ".." from a descriptor.
 */
#include "platform/DirectoryWalk.h"

#include "platform/FolderDescent.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace lmr::platform {

namespace {

// O_NOFOLLOW with O_DIRECTORY makes a link or a non-folder at the path fail the open, so the walk
// never starts through a link.
constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Deeper than any tree a request may name is refused rather than climbed.
constexpr int kMaximumClimb = 4096;

FileIdentity climbedIdentity(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Gives the walk's visitor each entry the descent meets, and judges each folder it opens.
class Walker final : public DescentVisitor {
public:
  Walker(std::string_view folder, const WalkVisitor& visitor, const WalkReach* reach)
      : path_(folder), visitor_(visitor), reach_(reach) {
    // Trailing slashes are trimmed but a lone "/" is kept, so "/a/b/" and "/a/b" give the same
    // entry paths.
    while (path_.size() > 1 && path_.back() == '/') {
      path_.pop_back();
    }
  }

  bool run() {
    if (path_.empty()) {
      return false;
    }
    UniqueFd root(openat(AT_FDCWD, path_.c_str(), kOpenFlags));
    if (!root) {
      return false;
    }
    if (reach_ != nullptr && !rootWithinReach(root.get())) {
      reach_->leftOut(path_);
      return false;
    }
    descend(std::move(root), path_, 1, *this);
    return true;
  }

  DescentStep entry(const DescentEntry& entry) override {
    unsigned char type = entry.type;
    // When the listing gives no type, the entry is examined without following it; anything neither
    // a folder nor a link counts as a regular file. A failed fstatat leaves DT_UNKNOWN, which is
    // treated as neither.
    if (type == DT_UNKNOWN) {
      struct stat status {};
      if (fstatat(entry.folderFd, entry.name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
      }
    }
    // entry.name points into entry.path, so its offset gives the last component as a view of the
    // same text; for "/a/b/c" the offset is 5, giving "c".
    const auto nameAt = static_cast<std::size_t>(entry.name - entry.path.data());
    const WalkEntry walked{entry.path,     entry.path.substr(nameAt),
                           entry.folderFd, type == DT_DIR,
                           type == DT_LNK, entry.depth};
    switch (visitor_(walked)) {
    case WalkControl::stop:
      return DescentStep::stop;
    case WalkControl::proceed:
      // proceed descends only into a real folder; a file or a link just moves on to the next
      // entry.
      return type == DT_DIR ? DescentStep::descend : DescentStep::next;
    case WalkControl::skipDescendants:
      break;
    }
    return DescentStep::next;
  }

  // A folder just opened may be listed always, unless the walk is made for a user.
  bool opened(int fd, std::string_view path) override {
    if (reach_ == nullptr) {
      return true;
    }
    struct stat status {};
    if (fstat(fd, &status) == 0 && reach_->reader.mayList(status)) {
      return true;
    }
    reach_->leftOut(path);
    return false;
  }

  // A folder that cannot be opened is left out as its visit showed it.
  void failed(std::string_view, int) override {}

  void lostWay(std::string_view path) override {
    if (reach_ != nullptr) {
      reach_->leftOut(path);
    }
  }

private:
  bool rootWithinReach(int fd) const {
    struct stat status {};
    return fstat(fd, &status) == 0 && reach_->reader.mayList(status) &&
           isWithinReach(fd, status, reach_->reader);
  }

  std::string path_;
  const WalkVisitor& visitor_;
  const WalkReach* reach_;
};

} // namespace

bool isWithinReach(int folder, const struct stat& status, const FileReader& reader) {
  // Without a known home, no folder is within reach.
  if (!reader.home) {
    return false;
  }
  struct stat current = status;
  UniqueFd held;
  int at = folder;
  for (int level = 0; level < kMaximumClimb; ++level) {
    // Every folder on the way, the starting one and the home included, must be a folder the reader
    // may search; the check comes before the home comparison for that reason.
    if (!S_ISDIR(current.st_mode) || !reader.maySearch(current)) {
      return false;
    }
    if (climbedIdentity(current) == *reader.home) {
      return true;
    }
    // O_PATH opens the parent only to examine it and climb on from it, so no read permission on it
    // is needed.
    UniqueFd parent(openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!parent || fstat(parent.get(), &above) != 0) {
      return false;
    }
    // "/" is its own parent: the home was not on the way.
    if (climbedIdentity(above) == climbedIdentity(current)) {
      return false;
    }
    // The parent descriptor is kept in held because the next openat climbs from it; moving
    // replaces and closes the one before.
    held = std::move(parent);
    at = held.get();
    current = above;
  }
  // After kMaximumClimb levels without meeting the home or "/", the folder is taken as out of
  // reach.
  return false;
}

bool walk(std::string_view folder, const WalkVisitor& visitor, const WalkReach* reach) {
  return Walker(folder, visitor, reach).run();
}

std::uint64_t regularFileSize(const WalkEntry& entry) {
  char name[NAME_MAX + 1];
  if (entry.isDirectory || entry.isSymlink || entry.name.size() > NAME_MAX) {
    return 0;
  }
  // fstatat needs a NUL-terminated name and the view is not terminated, so it is copied into a
  // buffer; longer names were refused above.
  entry.name.copy(name, entry.name.size());
  name[entry.name.size()] = '\0';
  struct stat status {};
  if (fstatat(entry.parentFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode)) {
    return 0;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

} // namespace lmr::platform
