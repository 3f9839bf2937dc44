#include "platform/FolderDescent.h"

#include "platform/DirHandle.h"
#include "platform/FoundFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace lmr::platform {

namespace {

constexpr int kDescentFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isDescentDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

FileIdentity descentIdentityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// A folder on the way down. Below the held levels it keeps, while the descent is below it, only
// what brings the descent back to it and on: its identity, to check the folder reached through
// ".." is the one left, and its place in its listing, to go on from there once opened again.
struct DescentFrame {
  DirHandle stream; // while the folder is open
  FileIdentity identity{};
  long position = 0; // past the entry the descent went into, while the folder is let go
  std::size_t pathLength = 0;
  bool knownIdentity = false;

  int fd() const { return stream ? dirfd(stream.get()) : -1; }
};

class Descent {
public:
  Descent(std::string& path, unsigned depth, DescentVisitor& visitor)
      : path_(path), depth_(depth), visitor_(visitor) {}

  bool run(UniqueFd folder) {
    push(std::move(folder));
    while (!frames_.empty()) {
      unsigned char type = DT_UNKNOWN;
      if (!nextEntry(type)) {
        climb();
        continue;
      }
      DescentFrame& top = frames_.back();
      const unsigned depth = depth_ + static_cast<unsigned>(frames_.size()) - 1;
      const DescentEntry entry{top.fd(), path_, path_.c_str() + nameAt_, type, depth};
      const DescentStep step = visitor_.entry(entry);
      if (step == DescentStep::stop) {
        return false;
      }
      if (step == DescentStep::descend) {
        enter(entry.name);
      }
    }
    return true;
  }

  // The most the frames took at once.
  std::size_t wayBytes() const { return wayBytes_; }

private:
  // Puts the next entry's path into `path_`; false once the top folder has no more.
  bool nextEntry(unsigned char& type) {
    DescentFrame& top = frames_.back();
    path_.resize(top.pathLength);
    if (!top.stream) {
      return false; // could not be listed again
    }
    const dirent* item = nullptr;
    do {
      errno = 0;
      item = readdir(top.stream.get());
    } while (item != nullptr && isDescentDotEntry(item->d_name));
    if (item == nullptr) {
      if (errno != 0) {
        visitor_.failed(path_, errno);
      }
      return false;
    }
    const char* name = item->d_name;
    type = item->d_type;
    if (path_.empty() || path_.back() != '/') {
      path_.push_back('/');
    }
    nameAt_ = path_.size();
    path_.append(name);
    return true;
  }

  void enter(const char* name) {
    DescentFrame& top = frames_.back();
    const bool letGo = frames_.size() > kHeldDescentLevels;
    if (letGo && !top.knownIdentity) {
      struct stat status {};
      if (fstat(top.fd(), &status) != 0) {
        visitor_.failed(path_, errno);
        return;
      }
      top.identity = descentIdentityOf(status);
      top.knownIdentity = true;
    }
    UniqueFd child(openat(top.fd(), name, kDescentFolderFlags));
    if (!child) {
      visitor_.failed(path_, errno);
      return;
    }
    if (!visitor_.opened(child.get(), path_)) {
      return;
    }
    if (letGo) {
      top.position = telldir(top.stream.get());
      top.stream.reset();
    }
    push(std::move(child));
  }

  void push(UniqueFd folder) {
    DirHandle stream(fdopendir(folder.get()));
    if (!stream) {
      visitor_.failed(path_, errno);
      return;
    }
    folder.release();
    DescentFrame frame;
    frame.stream = std::move(stream);
    frame.pathLength = path_.size();
    frames_.push_back(std::move(frame));
    noteHeld();
  }

  void noteHeld() { wayBytes_ = std::max(wayBytes_, frames_.capacity() * sizeof(DescentFrame)); }

  // Leaves the top folder, listed to its end, for the folder it was entered from.
  void climb() {
    if (frames_.size() < 2 || frames_[frames_.size() - 2].fd() >= 0) {
      frames_.pop_back();
      return;
    }
    DescentFrame& parent = frames_[frames_.size() - 2];
    UniqueFd above(openat(frames_.back().fd(), "..", kDescentFolderFlags));
    struct stat status {};
    const bool same =
        above && fstat(above.get(), &status) == 0 && descentIdentityOf(status) == parent.identity;
    frames_.pop_back();
    if (same) {
      // The folder's listing goes on where it was left: the position is the file system's own
      // cookie, which stays good for the folder in a new stream.
      DirHandle stream(fdopendir(above.get()));
      if (!stream) {
        visitor_.failed(std::string_view(path_).substr(0, parent.pathLength), errno);
        return;
      }
      above.release();
      seekdir(stream.get(), parent.position);
      parent.stream = std::move(stream);
      return;
    }
    // The way back is gone: what is left of the folders let go on the way down stays out,
    // and the descent goes on from the nearest one it still holds.
    std::size_t abandoned = frames_.size() - 1;
    while (abandoned > 0 && frames_[abandoned - 1].fd() < 0) {
      --abandoned;
    }
    visitor_.lostWay(std::string_view(path_).substr(0, frames_[abandoned].pathLength));
    frames_.resize(abandoned);
  }

  std::string& path_;
  const unsigned depth_;
  DescentVisitor& visitor_;
  std::vector<DescentFrame> frames_;
  std::size_t nameAt_ = 0; // where the entry's name starts in `path_`
  std::size_t wayBytes_ = 0;
};

} // namespace

bool descend(UniqueFd folder, std::string& path, unsigned depth, DescentVisitor& visitor,
             std::size_t* wayBytes) {
  const std::size_t length = path.size();
  Descent descent(path, depth, visitor);
  const bool finished = descent.run(std::move(folder));
  path.resize(length);
  if (wayBytes != nullptr) {
    *wayBytes = descent.wayBytes();
  }
  return finished;
}

} // namespace lmr::platform
