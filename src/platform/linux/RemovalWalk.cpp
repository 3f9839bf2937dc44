#include "platform/linux/RemovalWalk.h"

#include "platform/FileSystem.h"
#include "platform/linux/SafePath.h"
#include "platform/linux/SystemCalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lmr::platform {

namespace {

// What one getdents64 call may fill.
constexpr std::size_t kEmptyingListingBytes = 32 * 1024;
// What the first call fills once a listing is taken up again at a position: the next folder below
// may be a few entries on, and what lies past it would be read again after it.
constexpr std::size_t kEmptyingResumeBytes = 2 * 1024;

bool isEmptyingDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One entry of the folder held, as its listing gives it: the name lives in the walk's buffer until
// its next read.
struct ListedEntry {
  const char* name = nullptr;
  ino_t inode = 0;
  off_t next = 0; // the listing's position past it
};

// One folder on the way down: what it takes to come back to it and go on with its listing, never
// the listing itself.
struct EmptyingLevel {
  FileIdentity identity;
  // Its name in the folder above, and the inode that folder's listing gave for it.
  std::string name;
  ino_t listedInode = 0;
  // Where its listing goes on once the folder below is done: the position past that folder, the
  // inode of the entry that followed it then (0: not known), how many entries of that read went
  // before it, and whether nothing followed it.
  off_t resumeAt = 0;
  ino_t resumeInode = 0;
  std::uint64_t removedBeforeResume = 0;
  bool listingDone = false;
  // The entries this read may still take: as many as the folder held when the read began, so
  // that entries its owner adds meanwhile cannot keep one read going.
  std::uint64_t toTake = 0;
  int pass = 0;
  bool removedEntry = false; // in this pass
  std::uint64_t kept = 0;    // in this pass: what stays is counted by the last one
  // The folders below it that stay with the special files they hold (how many), by the inode its
  // listing gives: passed over by the next passes without another walk.
  std::unordered_map<ino_t, std::uint64_t> keptFolders;
};

class FolderEmptying {
public:
  FolderEmptying(UniqueFd folder, dev_t device, SpecialFiles special, std::error_code& firstError)
      : current_(std::move(folder)), device_(device), special_(special), firstError_(firstError) {}

  EmptiedFolder run() {
    struct stat status {};
    if (fstat(current_.get(), &status) != 0) {
      fail(lastError());
      return {};
    }
    levels_.emplace_back();
    levels_.back().identity = identityOf(status);
    startPass(levels_.back());
    for (;;) {
      EmptyingLevel& level = levels_.back();
      ListedEntry entry;
      if (nextEntry(level, entry)) {
        take(level, entry);
        continue;
      }
      // Its owner may have added to it while it was emptied: read it again, a few times at most.
      if (level.removedEntry && ++level.pass < kEmptyingPasses) {
        startPass(level);
        continue;
      }
      if (levels_.size() == 1) {
        return {level.kept, removedBytes_};
      }
      if (!goUp()) {
        return {0, removedBytes_};
      }
    }
  }

private:
  void fail(std::error_code error) {
    if (!firstError_) {
      firstError_ = error;
    }
  }

  std::uint64_t countListed(std::size_t filled) const {
    std::uint64_t count = 0;
    for (std::size_t offset = 0; offset < filled;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer_.data() + offset);
      offset += entry->d_reclen;
      count += isEmptyingDotEntry(entry->d_name) ? 0 : 1;
    }
    return count;
  }

  // Begins a read of the folder held from its start, counting first what it holds now (a folder
  // whose entries fit in one call is read once, and taken from that read).
  void startPass(EmptyingLevel& level) {
    level.removedEntry = false;
    level.kept = 0;
    level.toTake = 0;
    removedInRead_ = 0;
    filled_ = 0;
    cursor_ = 0;
    atEnd_ = true;
    if (positioned_) {
      // ext4 takes no notice of a position moved back to the start on a descriptor whose first
      // read was at the end of the folder: a descriptor of its own reads it from the start.
      UniqueFd again(openat(current_.get(), ".", kFolderFlags));
      if (!again) {
        fail(lastError());
        return;
      }
      current_ = std::move(again);
      positioned_ = false;
    }
    const int fd = current_.get();
    if (lseek(fd, 0, SEEK_SET) != 0) {
      fail(lastError());
      return;
    }
    const ssize_t first = getdents64(fd, buffer_.data(), buffer_.size());
    if (first <= 0) {
      if (first < 0) {
        fail(lastError());
      }
      return;
    }
    std::uint64_t count = countListed(static_cast<std::size_t>(first));
    ssize_t more = getdents64(fd, buffer_.data(), buffer_.size());
    if (more == 0) {
      filled_ = static_cast<std::size_t>(first);
      level.toTake = count;
      return;
    }
    for (; more > 0; more = getdents64(fd, buffer_.data(), buffer_.size())) {
      count += countListed(static_cast<std::size_t>(more));
    }
    if (more < 0 || lseek(fd, 0, SEEK_SET) != 0) {
      fail(lastError());
      return;
    }
    atEnd_ = false;
    readSize_ = kEmptyingResumeBytes;
    level.toTake = count;
  }

  // Reads the folder held on from `position`; false at its end or on a failure.
  bool readFrom(off_t position) {
    filled_ = 0;
    cursor_ = 0;
    removedInRead_ = 0;
    atEnd_ = false;
    readSize_ = kEmptyingResumeBytes;
    positioned_ = true;
    if (lseek(current_.get(), position, SEEK_SET) != position) {
      fail(lastError());
      atEnd_ = true;
      return false;
    }
    return readMore();
  }

  bool readMore() {
    if (atEnd_) {
      return false;
    }
    const ssize_t filled = getdents64(current_.get(), buffer_.data(), readSize_);
    readSize_ = std::min(readSize_ * 2, buffer_.size());
    cursor_ = 0;
    removedInRead_ = 0;
    if (filled <= 0) {
      if (filled < 0) {
        fail(lastError());
      }
      filled_ = 0;
      atEnd_ = true;
      return false;
    }
    filled_ = static_cast<std::size_t>(filled);
    return true;
  }

  const dirent64* entryAtCursor() const {
    return cursor_ < filled_ ? reinterpret_cast<const dirent64*>(buffer_.data() + cursor_)
                             : nullptr;
  }

  bool nextEntry(EmptyingLevel& level, ListedEntry& taken) {
    while (level.toTake > 0) {
      const dirent64* entry = entryAtCursor();
      if (entry == nullptr) {
        if (!readMore()) {
          return false;
        }
        continue;
      }
      cursor_ += entry->d_reclen;
      if (isEmptyingDotEntry(entry->d_name)) {
        continue;
      }
      --level.toTake;
      taken = {entry->d_name, entry->d_ino, entry->d_off};
      return true;
    }
    return false;
  }

  // Takes the listing of the folder just come back to up again past the folder below. Where the
  // position does not lead to the entry that followed that folder (a file system whose positions
  // count the entries before them, which the removals moved; or its owner's changes), the read
  // goes on from there and another one is asked for.
  void resume(EmptyingLevel& level) {
    if (level.listingDone) {
      filled_ = 0;
      cursor_ = 0;
      atEnd_ = true;
      return;
    }
    const auto arrived = [&] {
      const dirent64* entry = entryAtCursor();
      return entry != nullptr && entry->d_ino == level.resumeInode;
    };
    if (!readFrom(level.resumeAt) || level.resumeInode == 0 || arrived()) {
      return;
    }
    const auto removed = static_cast<off_t>(level.removedBeforeResume);
    if (removed > 0 && level.resumeAt > removed && readFrom(level.resumeAt - removed) &&
        arrived()) {
      return;
    }
    level.removedEntry = true;
    readFrom(level.resumeAt);
  }

  // Removes the entry of the folder held, or goes down into it when it is a folder.
  void take(EmptyingLevel& level, const ListedEntry& entry) {
    if (const auto known = level.keptFolders.find(entry.inode); known != level.keptFolders.end()) {
      level.kept += known->second;
      return;
    }
    if (keptHere_.contains(entry.inode)) {
      ++level.kept;
      return;
    }
    const int folder = current_.get();
    struct stat status {};
    if (fstatat(folder, entry.name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        fail(lastError());
      }
      return;
    }
    if (!S_ISDIR(status.st_mode)) {
      if (special_ == SpecialFiles::keep && isSpecialFile(status.st_mode)) {
        ++level.kept;
        keptHere_.insert(entry.inode);
      } else if (unlinkat(folder, entry.name, 0) == 0) {
        level.removedEntry = true;
        ++removedInRead_;
        if (S_ISREG(status.st_mode)) {
          removedBytes_ += static_cast<std::uint64_t>(status.st_size);
        }
      } else {
        fail(lastError());
      }
      return;
    }
    if (status.st_dev != device_) {
      // A file system mounted below the item is not ours to empty.
      fail(std::make_error_code(std::errc::cross_device_link));
      return;
    }
    UniqueFd child(openat(folder, entry.name, kFolderFlags));
    if (!child) {
      fail(lastError());
      return;
    }
    struct stat opened {};
    if (fstat(child.get(), &opened) != 0 || identityOf(opened) != identityOf(status)) {
      // Swapped between the check and the open: leave it alone.
      fail(std::make_error_code(std::errc::resource_unavailable_try_again));
      return;
    }
    const dirent64* following = entryAtCursor();
    level.resumeAt = entry.next;
    level.resumeInode = following != nullptr ? following->d_ino : 0;
    level.removedBeforeResume = removedInRead_;
    level.listingDone = following == nullptr && atEnd_;
    EmptyingLevel below;
    below.identity = identityOf(status);
    below.name = entry.name;
    below.listedInode = entry.inode;
    current_ = std::move(child);
    positioned_ = false;
    // Special files seen here are looked at again should a later read meet them: only the folder
    // being read keeps such a list, never every folder on the way.
    keptHere_.clear();
    levels_.push_back(std::move(below));
    startPass(levels_.back());
  }

  // Goes back to the folder above the one just emptied, removes that one unless it keeps special
  // files, and takes the listing up again past it. False when the way up no longer leads to the
  // folder the emptying came from.
  bool goUp() {
    UniqueFd above(openat(current_.get(), "..", kFolderFlags));
    if (!above) {
      fail(lastError());
      return false;
    }
    struct stat status {};
    if (fstat(above.get(), &status) != 0) {
      fail(lastError());
      return false;
    }
    if (identityOf(status) != levels_[levels_.size() - 2].identity) {
      fail(make_error_code(FileSystemErrc::notWhatWasFound));
      return false;
    }
    const std::string name = std::move(levels_.back().name);
    const ino_t listedInode = levels_.back().listedInode;
    const std::uint64_t keptBelow = levels_.back().kept;
    levels_.pop_back();
    current_ = std::move(above);
    positioned_ = false;
    keptHere_.clear();
    EmptyingLevel& level = levels_.back();
    if (keptBelow > 0) {
      level.kept += keptBelow; // the folder stays with them
      level.keptFolders.emplace(listedInode, keptBelow);
    } else if (unlinkat(current_.get(), name.c_str(), AT_REMOVEDIR) == 0) {
      level.removedEntry = true;
      ++level.removedBeforeResume;
    } else {
      fail(lastError());
    }
    resume(level);
    return true;
  }

  UniqueFd current_; // the folder of levels_.back()
  dev_t device_;
  SpecialFiles special_;
  std::error_code& firstError_;
  std::vector<EmptyingLevel> levels_;
  std::uint64_t removedBytes_ = 0;
  // The special files the folder held has kept in its reads so far, by the inode its listing
  // gives.
  std::unordered_set<ino_t> keptHere_;
  // The read under way of the folder held: its entries in buffer_[0, filled_), the next one at
  // cursor_, how many of them went, whether the folder has no more.
  std::vector<char> buffer_ = std::vector<char>(kEmptyingListingBytes);
  std::size_t filled_ = 0;
  std::size_t cursor_ = 0;
  std::uint64_t removedInRead_ = 0;
  bool atEnd_ = true;
  std::size_t readSize_ = kEmptyingListingBytes;
  // Whether the descriptor held was moved to a position within its listing.
  bool positioned_ = false;
};

} // namespace

bool isSpecialFile(mode_t mode) {
  return S_ISSOCK(mode) || S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

EmptiedFolder emptyFolder(UniqueFd folder, dev_t device, SpecialFiles special,
                          std::error_code& firstError) {
  return FolderEmptying(std::move(folder), device, special, firstError).run();
}

} // namespace lmr::platform
