#include "platform/linux/ParallelSizeWalk.h"

#include "platform/FolderDescent.h"
#include "platform/linux/SystemCalls.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace lmr::platform {

namespace {

// Threads in all, the caller included.
constexpr unsigned kSizeWalkThreads = 8;
// Small trees (most caches, every localisation folder) are cheaper walked by one thread than
// split: helpers start only once the caller has met this many entries.
constexpr std::uint64_t kEntriesBeforeSizeHelpers = 4096;
constexpr std::size_t kSizeListingBufferSize = 64 * 1024;
// Folders down to this depth are shared out between the threads, each kept open while one of
// its sub-folders waits; a folder below is walked whole by the thread that opens it (a descent,
// with few descriptors however deep it goes), so that neither the descriptors held nor the chain
// of parents grows with the depth of the tree.
constexpr unsigned kSizeSharedDepth = 16;
// Nor is a folder whose path is this long shared out: the descent lengthens one path as it goes
// down, where each folder shared out would cost a path of its own to name what it holds.
constexpr std::size_t kSizeSharedPathBytes = 4096;

// An open folder. It stays open as long as one of its sub-folders waits to be opened relative
// to it; the chain of parents, kSizeSharedDepth long at most, gives the path of an entry that
// cannot be examined.
struct SizedFolder {
  std::shared_ptr<const SizedFolder> parent;
  std::string name; // the walked folder's whole path for the top one
  UniqueFd fd;
  unsigned depth = 0;
  std::size_t pathBytes = 0;

  std::string pathOf(const char* entry) const {
    std::vector<const SizedFolder*> chain;
    for (const SizedFolder* folder = this; folder != nullptr; folder = folder->parent.get()) {
      chain.push_back(folder);
    }
    std::string path;
    for (auto folder = chain.rbegin(); folder != chain.rend(); ++folder) {
      if (!path.empty() && path.back() != '/') {
        path += '/';
      }
      path += (*folder)->name;
    }
    if (path.back() != '/') {
      path += '/';
    }
    return path + entry;
  }
};

struct PendingSizedFolder {
  std::shared_ptr<const SizedFolder> parent;
  std::string name;
};

// One thread's share: summed without locking, merged once at the end.
struct Share {
  DeepSize size;
  std::vector<std::string> subfolders; // of the folder being read, reused
  std::vector<char> buffer = std::vector<char>(kSizeListingBufferSize);
};

enum class SizedEntry { counted, unreadable, folder };

// Counts one entry of the folder open at `fd` into `share`.
SizedEntry sizeEntry(int fd, const char* name, unsigned char type, Share& share) {
  ++share.size.entries;
  if (type == DT_REG || type == DT_UNKNOWN) {
    struct stat status {};
    if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return SizedEntry::unreadable;
    }
    if (S_ISREG(status.st_mode)) {
      share.size.bytes += static_cast<std::uint64_t>(status.st_size);
      return SizedEntry::counted;
    }
    type = S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
  }
  return type == DT_DIR ? SizedEntry::folder : SizedEntry::counted;
}

// Sizes a folder below the shared depth, whole, on one thread.
class SizeDescent final : public DescentVisitor {
public:
  explicit SizeDescent(Share& share) : share_(share) {}

  DescentStep entry(const DescentEntry& entry) override {
    switch (sizeEntry(entry.folderFd, entry.name, entry.type, share_)) {
    case SizedEntry::unreadable:
      share_.size.unreadable.emplace_back(entry.path);
      break;
    case SizedEntry::folder:
      return DescentStep::descend;
    case SizedEntry::counted:
      break;
    }
    return DescentStep::next;
  }
  bool opened(int, std::string_view) override { return true; }
  // Counted as an entry of its parent; its contents stay out of the figure.
  void failed(std::string_view, int) override {}
  void lostWay(std::string_view path) override { share_.size.unreadable.emplace_back(path); }

private:
  Share& share_;
};

class SizeWalk {
public:
  DeepSize run(UniqueFd folder, std::string path) {
    auto top = std::make_shared<SizedFolder>();
    top->name = std::move(path);
    top->fd = std::move(folder);
    top->pathBytes = top->name.size();
    Share share;
    {
      std::lock_guard lock(mutex_);
      ++busy_;
    }
    readFolder(std::move(top), share);
    finishTask();
    work(share, true);
    for (std::thread& helper : helpers_) {
      helper.join();
    }
    merge(share);
    return std::move(total_);
  }

private:
  void work(Share& share, bool isCaller) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !pending_.empty() || busy_ == 0; });
      if (pending_.empty()) {
        return;
      }
      PendingSizedFolder next = std::move(pending_.back());
      pending_.pop_back();
      ++busy_;
      lock.unlock();
      openAndRead(std::move(next), share);
      if (isCaller) {
        startHelpersWhenWorthIt(share);
      }
      finishTask();
      lock.lock();
    }
  }

  void finishTask() {
    std::lock_guard lock(mutex_);
    if (--busy_ == 0 && pending_.empty()) {
      ready_.notify_all();
    }
  }

  void openAndRead(PendingSizedFolder pending, Share& share) {
    UniqueFd fd(openat(pending.parent->fd.get(), pending.name.c_str(), kFolderFlags));
    if (!fd) {
      return; // counted as an entry of its parent; its contents stay out of the figure
    }
    const unsigned depth = pending.parent->depth + 1;
    const std::size_t pathBytes = pending.parent->pathBytes + 1 + pending.name.size();
    if (depth > kSizeSharedDepth || pathBytes >= kSizeSharedPathBytes) {
      std::string path = pending.parent->pathOf(pending.name.c_str());
      SizeDescent descent(share);
      descend(std::move(fd), path, depth + 1, descent);
      return;
    }
    auto folder = std::make_shared<SizedFolder>();
    folder->parent = std::move(pending.parent);
    folder->name = std::move(pending.name);
    folder->fd = std::move(fd);
    folder->depth = depth;
    folder->pathBytes = pathBytes;
    readFolder(std::move(folder), share);
  }

  // Reads the folder, then each folder that is the only sub-folder of the one read before, in its
  // place: a way through single folders costs the walk no level of those it shares out, nor a
  // descriptor a level, only its names.
  void readFolder(std::shared_ptr<SizedFolder> folder, Share& share) {
    for (;;) {
      listFolder(*folder, share);
      if (share.subfolders.size() != 1 ||
          folder->pathBytes + 1 + share.subfolders.front().size() >= kSizeSharedPathBytes) {
        break;
      }
      const std::string& name = share.subfolders.front();
      UniqueFd fd(openat(folder->fd.get(), name.c_str(), kFolderFlags));
      if (!fd) {
        return; // counted as an entry of its parent; its contents stay out of the figure
      }
      // No other folder holds this one: its only sub-folder waits for nobody.
      if (folder->name.empty() || folder->name.back() != '/') {
        folder->name += '/';
      }
      folder->name += name;
      folder->pathBytes += 1 + name.size();
      folder->fd = std::move(fd);
    }
    if (share.subfolders.empty()) {
      return;
    }
    std::lock_guard lock(mutex_);
    for (std::string& name : share.subfolders) {
      pending_.push_back({folder, std::move(name)});
    }
    ready_.notify_all();
  }

  void listFolder(const SizedFolder& folder, Share& share) {
    share.subfolders.clear();
    for (;;) {
      const ssize_t length = getdents64(folder.fd.get(), share.buffer.data(), share.buffer.size());
      if (length <= 0) {
        break;
      }
      for (ssize_t offset = 0; offset < length;) {
        const auto* entry = reinterpret_cast<const dirent64*>(share.buffer.data() + offset);
        offset += entry->d_reclen;
        countEntry(folder, *entry, share);
      }
    }
  }

  void countEntry(const SizedFolder& folder, const dirent64& entry, Share& share) {
    const char* name = entry.d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      return;
    }
    switch (sizeEntry(folder.fd.get(), name, entry.d_type, share)) {
    case SizedEntry::unreadable:
      share.size.unreadable.push_back(folder.pathOf(name));
      break;
    case SizedEntry::folder:
      share.subfolders.emplace_back(name);
      break;
    case SizedEntry::counted:
      break;
    }
  }

  // Only the caller starts helpers, once, and only when there is work to share.
  void startHelpersWhenWorthIt(const Share& share) {
    if (helpersStarted_ || share.size.entries < kEntriesBeforeSizeHelpers) {
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (pending_.size() < 2) {
        return;
      }
    }
    helpersStarted_ = true;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned helpers = std::min(cores, kSizeWalkThreads) - 1;
    for (unsigned index = 0; index < helpers; ++index) {
      try {
        helpers_.emplace_back([this] {
          Share share;
          work(share, false);
          merge(share);
        });
      } catch (const std::system_error&) {
        break; // no more threads to be had: the ones running finish the walk
      }
    }
  }

  void merge(Share& share) {
    std::lock_guard lock(mutex_);
    total_.entries += share.size.entries;
    total_.bytes += share.size.bytes;
    total_.unreadable.insert(total_.unreadable.end(),
                             std::make_move_iterator(share.size.unreadable.begin()),
                             std::make_move_iterator(share.size.unreadable.end()));
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<PendingSizedFolder> pending_; // a stack: depth first keeps few folders open
  unsigned busy_ = 0;                       // folders being read right now
  DeepSize total_;
  bool helpersStarted_ = false; // touched by the caller only
  std::vector<std::thread> helpers_;
};

} // namespace

DeepSize sizeBelowInParallel(UniqueFd folder, std::string path) {
  return SizeWalk().run(std::move(folder), std::move(path));
}

} // namespace lmr::platform
