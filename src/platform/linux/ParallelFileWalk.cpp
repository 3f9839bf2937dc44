#include "platform/linux/ParallelFileWalk.h"

#include "platform/linux/StatxTime.h"

#include "platform/FileSystem.h"
#include "platform/FolderDescent.h"
#include "platform/linux/SafePath.h"
#include "platform/linux/SystemCalls.h"

#include <algorithm>
#include <atomic>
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
constexpr unsigned kMaximumThreads = 8;
// Small trees are cheaper walked by one thread than split: helpers start only once the caller
// has met this many entries.
constexpr std::uint64_t kEntriesBeforeHelpers = 2048;
constexpr std::size_t kListingBufferSize = 64 * 1024;
// Folders down to this depth are shared out between the threads, each kept open while one of
// its sub-folders waits; a folder below is walked whole by the thread that opens it (a descent,
// with few descriptors and one path however deep it goes), so that neither the descriptors held
// nor the paths kept grow with the depth of the tree.
constexpr unsigned kFileSharedDepth = 16;
// Nor is a folder whose path is this long shared out: the descent lengthens one path as it goes
// down, where each folder shared out holds a path of its own.
constexpr std::size_t kFileSharedPathBytes = 4096;
constexpr unsigned kStatusMask =
    STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;

ItemKind kindOfListed(unsigned char type) {
  switch (type) {
  case DT_REG:
    return ItemKind::regularFile;
  case DT_DIR:
    return ItemKind::directory;
  case DT_LNK:
    return ItemKind::symbolicLink;
  case DT_UNKNOWN:
    return ItemKind::none;
  default:
    return ItemKind::other;
  }
}

// An open folder. It stays open as long as one of its sub-folders waits to be opened relative
// to it.
struct OpenFolder {
  std::string path;
  UniqueFd fd;
  unsigned depth = 0;
};

struct PendingFolder {
  std::shared_ptr<const OpenFolder> parent;
  std::string name;
};

// One thread's tools, reused from folder to folder.
struct Lane {
  FileWalkVisitor* visitor = nullptr;
  std::uint64_t entries = 0;
  std::vector<std::string> subfolders;
  std::string path;
  std::vector<char> buffer = std::vector<char>(kListingBufferSize);
};

class FileWalk {
public:
  FileWalk(WalkDetail detail, const FileWalkVisitorMaker& makeVisitor,
           const std::optional<FileReader>& reachFor)
      : detail_(detail), makeVisitor_(makeVisitor), reachFor_(reachFor) {}

  void run(UniqueFd folder, std::string path) {
    auto top = std::make_shared<OpenFolder>();
    top->path = std::move(path);
    top->fd = std::move(folder);
    Lane lane;
    lane.visitor = &makeVisitor_();
    {
      std::lock_guard lock(mutex_);
      ++busy_;
    }
    readFolder(std::move(top), lane);
    finishTask();
    work(lane, true);
    for (std::thread& helper : helpers_) {
      helper.join();
    }
  }

private:
  void work(Lane& lane, bool isCaller) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !pending_.empty() || busy_ == 0; });
      if (pending_.empty()) {
        return;
      }
      PendingFolder next = std::move(pending_.back());
      pending_.pop_back();
      ++busy_;
      lock.unlock();
      if (!stopped_.load(std::memory_order_relaxed)) {
        openAndRead(std::move(next), lane);
      }
      if (isCaller) {
        startHelpersWhenWorthIt(lane);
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

  static std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') {
      path += '/';
    }
    path += name;
    return path;
  }

  void openAndRead(PendingFolder pending, Lane& lane) {
    std::string path = joined(pending.parent->path, pending.name);
    UniqueFd fd(openat(pending.parent->fd.get(), pending.name.c_str(), kFolderFlags));
    if (!fd) {
      lane.visitor->folderFailure(path, lastError());
      return;
    }
    if (!mayList(fd.get(), path, lane)) {
      return;
    }
    const unsigned depth = pending.parent->depth + 1;
    if (depth > kFileSharedDepth || path.size() >= kFileSharedPathBytes) {
      FileDescent descent(*this, lane);
      descend(std::move(fd), path, depth + 1, descent);
      return;
    }
    auto folder = std::make_shared<OpenFolder>();
    folder->path = std::move(path);
    folder->fd = std::move(fd);
    folder->depth = depth;
    readFolder(std::move(folder), lane);
  }

  // Whether the folder open at `fd` may be walked: always, unless the walk is made for a user.
  bool mayList(int fd, std::string_view path, Lane& lane) const {
    if (!reachFor_) {
      return true;
    }
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && reachFor_->mayList(opened)) {
      return true;
    }
    lane.visitor->folderFailure(path, make_error_code(FileSystemErrc::beyondReach));
    return false;
  }

  // Reads the folder, then each folder that is the only sub-folder of the one read before, in its
  // place: a way through single folders costs the walk no level of those it shares out, nor a
  // descriptor a level.
  void readFolder(std::shared_ptr<OpenFolder> folder, Lane& lane) {
    for (;;) {
      if (!listFolder(*folder, lane)) {
        return;
      }
      if (lane.subfolders.size() != 1 ||
          folder->path.size() + 1 + lane.subfolders.front().size() >= kFileSharedPathBytes) {
        break;
      }
      // No other folder holds this one: its only sub-folder waits for nobody.
      std::string path = joined(folder->path, lane.subfolders.front());
      UniqueFd fd(openat(folder->fd.get(), lane.subfolders.front().c_str(), kFolderFlags));
      if (!fd) {
        lane.visitor->folderFailure(path, lastError());
        return;
      }
      if (!mayList(fd.get(), path, lane)) {
        return;
      }
      folder->path = std::move(path);
      folder->fd = std::move(fd);
    }
    if (lane.subfolders.empty()) {
      return;
    }
    std::lock_guard lock(mutex_);
    for (std::string& name : lane.subfolders) {
      pending_.push_back({folder, std::move(name)});
    }
    ready_.notify_all();
  }

  // Shows the folder's entries to the lane's visitor and keeps the names of the sub-folders to
  // walk in `lane.subfolders`; false when the visitor stopped the walk.
  bool listFolder(const OpenFolder& folder, Lane& lane) {
    const int fd = folder.fd.get();
    lane.subfolders.clear();
    lane.path = folder.path;
    if (lane.path.empty() || lane.path.back() != '/') {
      lane.path += '/';
    }
    const std::size_t base = lane.path.size();
    for (;;) {
      const ssize_t length = getdents64(fd, lane.buffer.data(), lane.buffer.size());
      if (length < 0) {
        lane.visitor->folderFailure(folder.path, lastError());
        break;
      }
      if (length == 0) {
        break;
      }
      for (ssize_t offset = 0; offset < length;) {
        const auto* entry = reinterpret_cast<const dirent64*>(lane.buffer.data() + offset);
        offset += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
          continue;
        }
        lane.path.resize(base);
        lane.path += name;
        const DescentStep step = visitEntry(fd, name, entry->d_type, lane.path, base, lane);
        if (step == DescentStep::stop) {
          return false;
        }
        if (step == DescentStep::descend) {
          lane.subfolders.emplace_back(name);
        }
      }
    }
    return true;
  }

  // Shows the entry `name` of the folder open at `fd` (`path` its host path, its name from
  // `nameAt`) to the lane's visitor.
  DescentStep visitEntry(int fd, const char* name, unsigned char listedType, std::string_view path,
                         std::size_t nameAt, Lane& lane) {
    if (stopped_.load(std::memory_order_relaxed)) {
      return DescentStep::stop;
    }
    ++lane.entries;
    FileWalkEntry entry;
    entry.path = path;
    entry.name = path.substr(nameAt);
    entry.kind = kindOfListed(listedType);

    FileStatus status;
    const bool wantsStatus = detail_ == WalkDetail::fileStatus && entry.kind != ItemKind::directory;
    if (wantsStatus || entry.kind == ItemKind::none) {
      struct statx examined {};
      const unsigned mask = wantsStatus ? kStatusMask : STATX_TYPE;
      if (statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &examined) != 0) {
        entry.error = lastError();
      } else {
        status = statusOf(examined);
        entry.kind = status.kind;
      }
      if (entry.kind != ItemKind::directory && detail_ == WalkDetail::fileStatus) {
        entry.status = entry.error ? nullptr : &status;
      }
    }
    const WalkControl control = lane.visitor->entry(entry);
    if (control == WalkControl::stop) {
      stopped_.store(true, std::memory_order_relaxed);
      return DescentStep::stop;
    }
    return control == WalkControl::proceed && entry.kind == ItemKind::directory
               ? DescentStep::descend
               : DescentStep::next;
  }

  // Walks a folder below the shared depth, whole, on one thread.
  class FileDescent final : public DescentVisitor {
  public:
    FileDescent(FileWalk& walk, Lane& lane) : walk_(walk), lane_(lane) {}

    DescentStep entry(const DescentEntry& entry) override {
      const auto nameAt = static_cast<std::size_t>(entry.name - entry.path.data());
      return walk_.visitEntry(entry.folderFd, entry.name, entry.type, entry.path, nameAt, lane_);
    }
    bool opened(int fd, std::string_view path) override { return walk_.mayList(fd, path, lane_); }
    void failed(std::string_view path, int error) override {
      lane_.visitor->folderFailure(path, {error, std::generic_category()});
    }
    void lostWay(std::string_view path) override {
      lane_.visitor->folderFailure(path, make_error_code(FileSystemErrc::notWhatWasFound));
    }

  private:
    FileWalk& walk_;
    Lane& lane_;
  };

  // Only the caller starts helpers, once, and only when there is work to share.
  void startHelpersWhenWorthIt(const Lane& lane) {
    if (helpersStarted_ || lane.entries < kEntriesBeforeHelpers) {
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
    const unsigned helpers = std::min(cores, kMaximumThreads) - 1;
    for (unsigned index = 0; index < helpers; ++index) {
      // Made here, on the caller's thread, so never two at once.
      FileWalkVisitor* visitor = &makeVisitor_();
      try {
        helpers_.emplace_back([this, visitor] {
          Lane own;
          own.visitor = visitor;
          work(own, false);
        });
      } catch (const std::system_error&) {
        break; // no more threads to be had: the ones running finish the walk
      }
    }
  }

  const WalkDetail detail_;
  const FileWalkVisitorMaker& makeVisitor_;
  const std::optional<FileReader>& reachFor_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<PendingFolder> pending_; // a stack: depth first keeps few folders open
  unsigned busy_ = 0;                  // folders being read right now
  std::atomic<bool> stopped_{false};
  bool helpersStarted_ = false; // touched by the caller only
  std::vector<std::thread> helpers_;
};

} // namespace

void walkBelowInParallel(UniqueFd folder, std::string path, WalkDetail detail,
                         const FileWalkVisitorMaker& makeVisitor,
                         const std::optional<FileReader>& reachFor) {
  FileWalk(detail, makeVisitor, reachFor).run(std::move(folder), std::move(path));
}

} // namespace lmr::platform
