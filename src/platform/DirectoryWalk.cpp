#include "platform/DirectoryWalk.h"

#include "platform/DirHandle.h"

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
  Walker(std::string_view folder, const WalkVisitor& visitor) : path_(folder), visitor_(visitor) {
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
    visitChildren(root.get(), 1);
    return true;
  }

private:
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
        if (DirHandle child = openDirectory(fd, item->d_name)) {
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
};

} // namespace

bool walk(std::string_view folder, const WalkVisitor& visitor) {
  return Walker(folder, visitor).run();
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
