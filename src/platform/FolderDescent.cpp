#include "platform/FolderDescent.h"

#include "platform/FoundFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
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

// What one read of a folder's listing takes at most.
constexpr std::size_t kDescentListingBytes = 32 * 1024;

// A folder on the way down. Below the held levels it keeps, while the descent is below it, only
// what brings the descent back to it and on: its identity, to check the folder reached through
// ".." is the one left, and its place in its listing, to go on from there once opened again.
struct DescentFrame {
  UniqueFd fd;                    // while the folder is held or read
  std::unique_ptr<char[]> buffer; // with it, the part of its listing read last
  std::size_t bufferLength = 0;
  std::size_t bufferAt = 0;
  FileIdentity identity{};
  off_t position = 0; // past the entry handed out last: the file system's own cookie
  std::size_t pathLength = 0;
  bool knownIdentity = false;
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
      const DescentEntry entry{top.fd.get(), path_, path_.c_str() + nameAt_, type, depth};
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
    if (!top.fd) {
      return false; // could not be opened again
    }
    const dirent64* item = nullptr;
    do {
      if (top.bufferAt >= top.bufferLength) {
        const ssize_t length = getdents64(top.fd.get(), top.buffer.get(), kDescentListingBytes);
        if (length <= 0) {
          if (length < 0) {
            visitor_.failed(path_, errno);
          }
          return false;
        }
        top.bufferLength = static_cast<std::size_t>(length);
        top.bufferAt = 0;
      }
      item = reinterpret_cast<const dirent64*>(top.buffer.get() + top.bufferAt);
      top.bufferAt += item->d_reclen;
      top.position = item->d_off;
    } while (isDescentDotEntry(item->d_name));
    type = item->d_type;
    if (path_.empty() || path_.back() != '/') {
      path_.push_back('/');
    }
    nameAt_ = path_.size();
    path_.append(item->d_name);
    return true;
  }

  void enter(const char* name) {
    DescentFrame& top = frames_.back();
    const bool letGo = frames_.size() > kHeldDescentLevels;
    if (letGo && !top.knownIdentity) {
      struct stat status {};
      if (fstat(top.fd.get(), &status) != 0) {
        visitor_.failed(path_, errno);
        return;
      }
      top.identity = descentIdentityOf(status);
      top.knownIdentity = true;
    }
    UniqueFd child(openat(top.fd.get(), name, kDescentFolderFlags));
    if (!child) {
      visitor_.failed(path_, errno);
      return;
    }
    if (!visitor_.opened(child.get(), path_)) {
      return;
    }
    if (letGo) {
      letGoOf(top);
    }
    push(std::move(child));
  }

  void letGoOf(DescentFrame& frame) {
    frame.fd.reset();
    if (frame.buffer) {
      spare_.push_back(std::move(frame.buffer));
    }
    frame.bufferLength = 0;
    frame.bufferAt = 0;
  }

  std::unique_ptr<char[]> listingBuffer() {
    if (spare_.empty()) {
      ++buffers_;
      return std::make_unique<char[]>(kDescentListingBytes);
    }
    std::unique_ptr<char[]> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }

  void pop() {
    letGoOf(frames_.back());
    frames_.pop_back();
  }

  void push(UniqueFd folder) {
    DescentFrame frame;
    frame.fd = std::move(folder);
    frame.buffer = listingBuffer();
    frame.pathLength = path_.size();
    frames_.push_back(std::move(frame));
    wayBytes_ = std::max(wayBytes_, frames_.capacity() * sizeof(DescentFrame) +
                                        buffers_ * kDescentListingBytes);
  }

  // Leaves the top folder, listed to its end, for the folder it was entered from.
  void climb() {
    if (frames_.size() < 2 || frames_[frames_.size() - 2].fd) {
      pop();
      return;
    }
    DescentFrame& parent = frames_[frames_.size() - 2];
    UniqueFd above(openat(frames_.back().fd.get(), "..", kDescentFolderFlags));
    struct stat status {};
    const bool same =
        above && fstat(above.get(), &status) == 0 && descentIdentityOf(status) == parent.identity;
    pop();
    if (same) {
      // The folder's listing goes on where it was left: the position is the file system's own
      // cookie, which stays good for the folder opened again.
      if (lseek(above.get(), parent.position, SEEK_SET) < 0) {
        visitor_.failed(std::string_view(path_).substr(0, parent.pathLength), errno);
        return;
      }
      parent.fd = std::move(above);
      parent.buffer = listingBuffer();
      return;
    }
    // The way back is gone: what is left of the folders let go on the way down stays out,
    // and the descent goes on from the nearest one it still holds.
    std::size_t abandoned = frames_.size() - 1;
    while (abandoned > 0 && !frames_[abandoned - 1].fd) {
      --abandoned;
    }
    visitor_.lostWay(std::string_view(path_).substr(0, frames_[abandoned].pathLength));
    frames_.resize(abandoned);
  }

  std::string& path_;
  const unsigned depth_;
  DescentVisitor& visitor_;
  std::vector<DescentFrame> frames_;
  std::vector<std::unique_ptr<char[]>> spare_; // listing buffers no frame holds
  std::size_t buffers_ = 0;                    // made in all
  std::size_t nameAt_ = 0;                     // where the entry's name starts in `path_`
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
