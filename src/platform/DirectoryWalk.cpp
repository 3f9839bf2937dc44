#include "platform/DirectoryWalk.h"

#include "platform/DirHandle.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace lmr::platform {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Deeper than any tree a request may name is refused rather than climbed.
constexpr int kMaximumClimb = 4096;

FileIdentity climbedIdentity(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

DirHandle openDirectory(int parentFd, const char* name) {
  const int fd = openat(parentFd, name, kOpenFlags);
  if (fd < 0) {
    return nullptr;
  }
  DIR* directory = fdopendir(fd);
  if (directory == nullptr) {
    close(fd);
  }
  return DirHandle(directory);
}

class Walker {
public:
  Walker(std::string_view folder, const WalkVisitor& visitor, const WalkReach* reach)
      : path_(folder), visitor_(visitor), reach_(reach) {
    while (path_.size() > 1 && path_.back() == '/') {
      path_.pop_back();
    }
  }

  bool run() {
    if (path_.empty()) {
      return false;
    }
    DirHandle root = openDirectory(AT_FDCWD, path_.c_str());
    if (!root) {
      return false;
    }
    if (reach_ != nullptr && !rootWithinReach(dirfd(root.get()))) {
      reach_->leftOut(path_);
      return false;
    }
    visitChildren(root.get(), 1);
    return true;
  }

private:
  bool rootWithinReach(int fd) const {
    struct stat status {};
    return fstat(fd, &status) == 0 && reach_->reader.mayList(status) &&
           isWithinReach(fd, status, reach_->reader);
  }

  // Whether the folder just opened may be listed: always, unless the walk is made for a user.
  bool mayList(DIR* directory) const {
    if (reach_ == nullptr) {
      return true;
    }
    struct stat status {};
    if (fstat(dirfd(directory), &status) == 0 && reach_->reader.mayList(status)) {
      return true;
    }
    reach_->leftOut(path_);
    return false;
  }

  // Returns false when the visitor asked to stop.
  bool visitChildren(DIR* directory, unsigned depth) {
    const int fd = dirfd(directory);
    const std::size_t parentLength = path_.size();
    while (const dirent* item = readdir(directory)) {
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      unsigned char type = item->d_type;
      if (type == DT_UNKNOWN) {
        struct stat status {};
        if (fstatat(fd, item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
        }
      }
      if (path_.back() != '/') {
        path_.push_back('/');
      }
      path_.append(name);
      const std::string_view entryName = std::string_view(path_).substr(path_.size() - name.size());
      const WalkEntry entry{path_, entryName, fd, type == DT_DIR, type == DT_LNK, depth};
      const WalkControl control = visitor_(entry);
      bool goOn = control != WalkControl::stop;
      if (control == WalkControl::proceed && type == DT_DIR) {
        DirHandle child = openDirectory(fd, item->d_name);
        if (child && mayList(child.get())) {
          goOn = visitChildren(child.get(), depth + 1);
        }
      }
      path_.resize(parentLength);
      if (!goOn) {
        return false;
      }
    }
    return true;
  }

  std::string path_;
  const WalkVisitor& visitor_;
  const WalkReach* reach_;
};

} // namespace

bool isWithinReach(int folder, const struct stat& status, const FileReader& reader) {
  if (!reader.home) {
    return false;
  }
  struct stat current = status;
  UniqueFd held;
  int at = folder;
  for (int level = 0; level < kMaximumClimb; ++level) {
    if (!S_ISDIR(current.st_mode) || !reader.maySearch(current)) {
      return false;
    }
    if (climbedIdentity(current) == *reader.home) {
      return true;
    }
    UniqueFd parent(openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!parent || fstat(parent.get(), &above) != 0) {
      return false;
    }
    // "/" is its own parent: the home was not on the way.
    if (climbedIdentity(above) == climbedIdentity(current)) {
      return false;
    }
    held = std::move(parent);
    at = held.get();
    current = above;
  }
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
