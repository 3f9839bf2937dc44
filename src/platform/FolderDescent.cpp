#include "platform/FolderDescent.h"

#include "platform/DirHandle.h"
#include "platform/FoundFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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

// A folder on the way down.
struct DescentFrame {
  DirHandle stream;  // while the folder is listed through its own descriptor
  UniqueFd climbed;  // the folder got back through "..", once its stream was let go
  std::string ahead; // the entries left when the stream was let go: type byte, name, NUL
  std::size_t aheadAt = 0;
  FileIdentity identity{};
  std::size_t pathLength = 0;
  bool knownIdentity = false;

  int fd() const { return stream ? dirfd(stream.get()) : climbed.get(); }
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

private:
  // Puts the next entry's path into `path_`; false once the top folder has no more.
  bool nextEntry(unsigned char& type) {
    DescentFrame& top = frames_.back();
    path_.resize(top.pathLength);
    const char* name = nullptr;
    if (top.stream) {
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
      name = item->d_name;
      type = item->d_type;
    } else {
      if (top.aheadAt >= top.ahead.size()) {
        return false;
      }
      type = static_cast<unsigned char>(top.ahead[top.aheadAt]);
      name = top.ahead.c_str() + top.aheadAt + 1;
      top.aheadAt += std::strlen(name) + 2;
    }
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
      readAhead(top);
      top.stream.reset();
      top.climbed.reset();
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
  }

  void readAhead(DescentFrame& frame) {
    if (!frame.stream) {
      return; // read ahead already, when it was let go before
    }
    for (;;) {
      errno = 0;
      const dirent* item = readdir(frame.stream.get());
      if (item == nullptr) {
        if (errno != 0) {
          visitor_.failed(std::string_view(path_).substr(0, frame.pathLength), errno);
        }
        return;
      }
      if (!isDescentDotEntry(item->d_name)) {
        frame.ahead.push_back(static_cast<char>(item->d_type));
        frame.ahead.append(item->d_name);
        frame.ahead.push_back('\0');
      }
    }
  }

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
      parent.climbed = std::move(above);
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
};

} // namespace

bool descend(UniqueFd folder, std::string& path, unsigned depth, DescentVisitor& visitor) {
  const std::size_t length = path.size();
  const bool finished = Descent(path, depth, visitor).run(std::move(folder));
  path.resize(length);
  return finished;
}

} // namespace lmr::platform
