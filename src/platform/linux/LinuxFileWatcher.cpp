#include "platform/linux/LinuxFileWatcher.h"

#include "platform/UniqueFd.h"
#include "platform/linux/SystemCalls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>

namespace lmr::platform {

namespace {

// A watched folder that goes (removed, or moved elsewhere) gives its place to the nearest folder
// above it that exists.
constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr std::uint32_t kItemEvents = IN_MOVE_SELF | IN_DELETE_SELF;
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string childPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parentPath(const std::string& path) {
  std::string parent = path.substr(0, path.rfind('/'));
  while (!parent.empty() && parent.back() == '/') {
    parent.pop_back();
  }
  return parent.empty() ? std::string("/") : parent;
}

// Whether a real folder (not a link to one) is at `path`, as a watch with IN_DONT_FOLLOW and
// IN_ONLYDIR takes it.
bool isFolder(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string descriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Where the item held by `fd` is now; empty once it was removed.
std::string currentPath(int fd) {
  std::array<char, 4096> buffer{};
  const ssize_t length = ::readlink(descriptorPath(fd).c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
    return {};
  }
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  if (path.front() != '/' || path.ends_with(kDeletedSuffix)) {
    return {};
  }
  return path;
}

class InotifyMoveWatch final : public FileWatch {
public:
  InotifyMoveWatch(UniqueFd inotify, UniqueFd stop, std::string folder, std::string name,
                   FileWatcher::MoveHandler handler)
      : inotify_(std::move(inotify)), stop_(std::move(stop)), folder_(std::move(folder)),
        name_(std::move(name)), handler_(std::move(handler)) {}

  ~InotifyMoveWatch() override {
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  InotifyMoveWatch(const InotifyMoveWatch&) = delete;
  InotifyMoveWatch& operator=(const InotifyMoveWatch&) = delete;

  std::error_code begin() {
    if (const std::error_code error = watchNearestFolder()) {
      return error;
    }
    thread_ = std::thread([this] { run(); });
    return {};
  }

private:
  // Watches the folder that holds the item, then takes up the item. While that folder is
  // missing, the nearest folder above it that exists is watched instead, for the next folder on
  // the way down, and this runs again when that one comes.
  std::error_code watchNearestFolder() {
    for (;;) {
      std::string folder = folder_;
      int watch = -1;
      while ((watch = inotify_add_watch(inotify_.get(), folder.c_str(), kFolderEvents)) < 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || folder == "/") {
          const std::error_code error = lastError();
          forgetFolderWatch();
          return error;
        }
        folder = parentPath(folder);
      }
      if (watch != folderWatch_) {
        forgetFolderWatch();
        folderWatch_ = watch;
      }
      if (folder == folder_) {
        nextFolder_.clear();
        attachItem();
        return {};
      }
      const std::size_t start = folder == "/" ? 1 : folder.size() + 1;
      nextFolder_ = folder_.substr(start, folder_.find('/', start) - start);
      // The next folder may have come before the watch was in place.
      if (!isFolder(childPath(folder, nextFolder_))) {
        return {};
      }
    }
  }

  void forgetFolderWatch() {
    if (folderWatch_ >= 0) {
      inotify_rm_watch(inotify_.get(), folderWatch_);
      folderWatch_ = -1;
    }
  }

  // Starts following what is at the watched path now, if anything.
  void attachItem() {
    const std::string path = childPath(folder_, name_);
    UniqueFd item(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item) {
      return;
    }
    struct stat status {};
    if (::fstat(item.get(), &status) != 0 || S_ISLNK(status.st_mode)) {
      return;
    }
    // Watched through the descriptor, so the watch is on the very item that was opened.
    const int watch =
        inotify_add_watch(inotify_.get(), descriptorPath(item.get()).c_str(), kItemEvents);
    if (watch < 0) {
      return;
    }
    // The same item again (a second event for it) keeps its first descriptor.
    items_.try_emplace(watch, std::move(item));
  }

  void run() {
    std::array<pollfd, 2> watched{pollfd{inotify_.get(), POLLIN, 0},
                                  pollfd{stop_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if (watched[1].revents != 0) {
        return;
      }
      if (watched[0].revents != 0 && !readEvents()) {
        return;
      }
    }
  }

  bool readEvents() {
    alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
    const ssize_t length = ::read(inotify_.get(), buffer.data(), buffer.size());
    if (length < 0) {
      return errno == EINTR || errno == EAGAIN;
    }
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
      handle(*event);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return true;
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      watchNearestFolder();
      return;
    }
    if (event.wd == folderWatch_) {
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        watchNearestFolder();
      } else if (event.len > 0) {
        const std::string_view name(event.name);
        if (nextFolder_.empty() && name == name_) {
          attachItem();
        } else if (!nextFolder_.empty() && name == nextFolder_) {
          watchNearestFolder();
        }
      }
      return;
    }
    const auto item = items_.find(event.wd);
    if (item == items_.end()) {
      return;
    }
    if (event.mask & IN_MOVE_SELF) {
      if (const std::string path = currentPath(item->second.get()); !path.empty()) {
        struct stat status {};
        const bool folder = ::fstat(item->second.get(), &status) == 0 && S_ISDIR(status.st_mode);
        handler_(URL::fileURL(path, folder));
      }
    }
    if (event.mask & (IN_DELETE_SELF | IN_IGNORED)) {
      items_.erase(item);
    }
  }

  UniqueFd inotify_;
  UniqueFd stop_;
  std::string folder_;
  std::string name_;
  FileWatcher::MoveHandler handler_;
  // The watch of the folder that holds the item, or of the nearest folder above it that exists;
  // -1 when none could be made.
  int folderWatch_ = -1;
  // The name of the next missing folder on the way down to the item's; empty while the item's
  // own folder is watched.
  std::string nextFolder_;
  // The items followed, by their inotify watch, each held open for its current path.
  std::map<int, UniqueFd> items_;
  std::thread thread_;
};

} // namespace

std::expected<std::unique_ptr<FileWatch>, std::error_code>
LinuxFileWatcher::watchMoves(const URL& item, MoveHandler handler) const {
  const std::string& path = item.path();
  const auto slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == std::string::npos ||
      slash + 1 == path.size()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) {
    return std::unexpected(lastError());
  }
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop) {
    return std::unexpected(lastError());
  }
  auto watch = std::make_unique<InotifyMoveWatch>(
      std::move(inotify), std::move(stop), slash == 0 ? std::string("/") : path.substr(0, slash),
      path.substr(slash + 1), std::move(handler));
  if (const std::error_code error = watch->begin()) {
    return std::unexpected(error);
  }
  return watch;
}

} // namespace lmr::platform
