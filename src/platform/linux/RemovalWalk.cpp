#include "platform/linux/RemovalWalk.h"

#include "platform/FileSystem.h"
#include "platform/linux/SafePath.h"
#include "platform/linux/SystemCalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lmr::platform {

namespace {

// What one getdents64 call may fill.
constexpr std::size_t kEmptyingListingBytes = 32 * 1024;

bool isEmptyingDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entries one read of a folder gave, "." and ".." left out: names packed one after the other,
// each with the inode its listing gave.
struct FolderListing {
  struct Entry {
    std::size_t nameOffset = 0;
    ino_t inode = 0;
  };
  std::string names;
  std::vector<Entry> entries;

  const char* nameOf(const Entry& entry) const { return names.c_str() + entry.nameOffset; }
};

// Reads the open folder `fd` whole, from its start, into `listing`.
bool readFolderListing(int fd, std::vector<char>& buffer, FolderListing& listing) {
  listing.names.clear();
  listing.entries.clear();
  if (lseek(fd, 0, SEEK_SET) != 0) {
    return false;
  }
  for (;;) {
    const ssize_t filled = getdents64(fd, buffer.data(), buffer.size());
    if (filled < 0) {
      return false;
    }
    if (filled == 0) {
      return true;
    }
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(filled);) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
      offset += entry->d_reclen;
      if (isEmptyingDotEntry(entry->d_name)) {
        continue;
      }
      listing.entries.push_back({listing.names.size(), entry->d_ino});
      listing.names += entry->d_name;
      listing.names += '\0';
    }
  }
}

// One folder on the way down, with what is left to do in it.
struct EmptyingLevel {
  FileIdentity identity;
  // Its name in the folder above, and the inode that folder's listing gave for it.
  std::string name;
  ino_t listedInode = 0;
  FolderListing listing;
  std::size_t next = 0; // the next entry of `listing` to take
  int pass = 0;
  bool removedEntry = false; // in this pass
  std::uint64_t kept = 0;    // in this pass: what stays is counted by the last one
  // What a pass found to stay, by the inode its listing gives: special files (1) and folders
  // holding some (how many), passed over by the next passes without another look.
  std::unordered_map<ino_t, std::uint64_t> keptEntries;
};

class FolderEmptying {
public:
  FolderEmptying(UniqueFd folder, dev_t device, SpecialFiles special, std::error_code& firstError)
      : current_(std::move(folder)), device_(device), special_(special), firstError_(firstError) {}

  std::uint64_t run() {
    struct stat status {};
    if (fstat(current_.get(), &status) != 0) {
      fail(lastError());
      return 0;
    }
    levels_.emplace_back();
    levels_.back().identity = identityOf(status);
    startPass(levels_.back());
    for (;;) {
      EmptyingLevel& level = levels_.back();
      if (level.next < level.listing.entries.size()) {
        take(level, level.listing.entries[level.next++]);
        continue;
      }
      // Its owner may have added to it while it was emptied: read it again, a few times at most.
      if (level.removedEntry && ++level.pass < kEmptyingPasses) {
        startPass(level);
        continue;
      }
      if (levels_.size() == 1) {
        return level.kept;
      }
      if (!goUp()) {
        return 0;
      }
    }
  }

private:
  void fail(std::error_code error) {
    if (!firstError_) {
      firstError_ = error;
    }
  }

  void startPass(EmptyingLevel& level) {
    level.next = 0;
    level.removedEntry = false;
    level.kept = 0;
    if (!readFolderListing(current_.get(), buffer_, level.listing)) {
      fail(lastError());
      level.listing.entries.clear();
    }
  }

  // Removes the entry of the folder held, or goes down into it when it is a folder.
  void take(EmptyingLevel& level, FolderListing::Entry entry) {
    if (const auto known = level.keptEntries.find(entry.inode); known != level.keptEntries.end()) {
      level.kept += known->second;
      return;
    }
    const int folder = current_.get();
    const char* name = level.listing.nameOf(entry);
    struct stat status {};
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        fail(lastError());
      }
      return;
    }
    if (!S_ISDIR(status.st_mode)) {
      if (special_ == SpecialFiles::keep && isSpecialFile(status.st_mode)) {
        ++level.kept;
        level.keptEntries.emplace(entry.inode, 1);
      } else if (unlinkat(folder, name, 0) == 0) {
        level.removedEntry = true;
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
    UniqueFd child(openat(folder, name, kFolderFlags));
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
    EmptyingLevel below;
    below.identity = identityOf(status);
    below.name = name;
    below.listedInode = entry.inode;
    current_ = std::move(child);
    levels_.push_back(std::move(below));
    startPass(levels_.back());
  }

  // Goes back to the folder above the one just emptied, and removes that one unless it keeps
  // special files. False when the way up no longer leads to the folder the emptying came from.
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
    EmptyingLevel& level = levels_.back();
    if (keptBelow > 0) {
      level.kept += keptBelow; // the folder stays with them
      level.keptEntries.emplace(listedInode, keptBelow);
    } else if (unlinkat(current_.get(), name.c_str(), AT_REMOVEDIR) == 0) {
      level.removedEntry = true;
    } else {
      fail(lastError());
    }
    return true;
  }

  UniqueFd current_; // the folder of levels_.back()
  dev_t device_;
  SpecialFiles special_;
  std::error_code& firstError_;
  std::vector<EmptyingLevel> levels_;
  std::vector<char> buffer_ = std::vector<char>(kEmptyingListingBytes);
};

} // namespace

bool isSpecialFile(mode_t mode) {
  return S_ISSOCK(mode) || S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

std::uint64_t emptyFolder(UniqueFd folder, dev_t device, SpecialFiles special,
                          std::error_code& firstError) {
  return FolderEmptying(std::move(folder), device, special, firstError).run();
}

} // namespace lmr::platform
