/*
 * Checks that a library path is well formed and that the library, the folders down to a database,
 * and the database files can be changed by no one but the owner or root. Paths below the library
 * start from a folder descriptor the caller holds open. Each component is opened with O_NOFOLLOW
 * from the folder before it, so a link placed on the way stops the walk instead of sending it
 * elsewhere. forEachComponent splits every path; examineBelow uses it to reach one item, and
 * checkOnlyOwnerMayChange judges each folder it passes. Every refusal comes back as a sentence and
 * is never thrown.
 */
#include "photos/LibraryPaths.h"

#include "platform/DirectoryWalk.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace lmr::photos {

namespace {

// This is compared as a plain suffix of the whole root, so "/p/Lib.photoslibrary" passes and so
// does "/p/myphotoslibrary".
constexpr std::string_view kLibrarySuffix = "photoslibrary";

// Calls `visit` with each component of a "/"-separated path (empty ones included) and the
// prefix of the path that ends with it; stops when `visit` gives false.
template <class Visit> void forEachComponent(std::string_view path, Visit&& visit) {
  // The test is start <= size, not start < size, so a trailing slash still yields one last empty
  // component. For "/a/" the calls are ("", ""), ("a", "/a") and ("", "/a/"). An empty path yields
  // the single call ("", "").
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    // The prefix runs up to the component's end and leaves out the slash after it: in "/a/b", "a"
    // comes with "/a".
    if (!visit(path.substr(start, end - start), path.substr(0, end))) {
      return;
    }
    // When the last component ends at size(), this makes start larger than size() and ends the
    // loop.
    start = end + 1;
  }
}

// Only components that are exactly "." or ".." count; names such as "..a" or "a." do not.
bool hasDotComponent(std::string_view path) {
  bool found = false;
  forEachComponent(path, [&](std::string_view component, std::string_view) {
    found = component == "." || component == "..";
    return !found;
  });
  return found;
}

// Gives only the end of a refusal sentence; the callers put "the library" or "the database" in
// front of it.
std::string ownerText(uid_t actual, uid_t expected) {
  return "is owned by uid " + std::to_string(actual) + ", not by uid " + std::to_string(expected);
}

// Whether anyone but `owner` and root may change the item examined as `status`.
std::optional<std::string> othersMayChange(const struct stat& status, uid_t owner) {
  // Ownership is judged first, so an item that has a foreign owner and is also group-writable is
  // refused for its owner only.
  if (status.st_uid != owner && status.st_uid != 0) {
    return "is owned by uid " + std::to_string(status.st_uid) + ", neither its owner's nor root's";
  }
  // Only the group and other write bits matter here; read, execute, setuid and sticky bits are
  // ignored.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    // The mask 07777 keeps the value to at most four octal digits, so "%04o" fits in 8 bytes with
    // its NUL. A group-writable folder shows as "(mode 0775)".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return std::string("may be written by others than its owner (mode ") + mode + ")";
  }
  return std::nullopt;
}

// Compares by device and inode pair, so a different file found later at the same path gives a
// different identity.
platform::FileIdentity identityFrom(const struct stat& status) {
  return {status.st_dev, status.st_ino};
}

// Examines the item at `relativePath` below the folder `library`: each folder on the way opened
// from the one before without following it, the item examined as itself. 0 or the errno.
int examineBelow(int library, std::string_view relativePath, struct stat& status) {
  // Empty components are dropped, so "/database/photos.db" and "database//photos.db" both become
  // {"database", "photos.db"}.
  std::vector<std::string> components;
  bool climbs = false;
  forEachComponent(relativePath, [&](std::string_view component, std::string_view) {
    climbs = component == "." || component == "..";
    if (!component.empty()) {
      components.emplace_back(component);
    }
    return !climbs;
  });
  // A "." or ".." anywhere, or a path with no names at all such as "" or "/", gives EINVAL before
  // anything is opened.
  if (climbs || components.empty()) {
    return EINVAL;
  }
  platform::UniqueFd held;
  // folder starts as the caller's descriptor, which is not held here. After each step it is the
  // folder just opened, which held keeps.
  int folder = library;
  // Every component but the last is opened as a folder. O_NOFOLLOW makes openat fail when that
  // component is a symbolic link, and O_DIRECTORY makes it fail on any other non-folder.
  for (std::size_t index = 0; index + 1 < components.size(); ++index) {
    held.reset(::openat(folder, components[index].c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held) {
      // The errno is passed on as it is; callers treat ENOENT from any step as "not there".
      return errno;
    }
    folder = held.get();
  }
  // With AT_SYMLINK_NOFOLLOW, a link as the last component is reported as a link, not followed.
  if (::fstatat(folder, components.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  return 0;
}

} // namespace

// Only the text is judged; nothing is opened. "/p/Lib.photoslibrary" passes.
// "/p/../Lib.photoslibrary" and "/p/Lib.photoslibrary/" fail the first test.
std::expected<void, std::string> checkLibraryPath(const std::string& root) {
  // An embedded NUL would cut the path short wherever it is handed on as a C string, so it counts
  // as not canonical.
  if (root.empty() || root.front() != '/' || root.back() == '/' || hasDotComponent(root) ||
      root.find('\0') != std::string::npos) {
    return std::unexpected{std::string("the library path is not an absolute canonical path")};
  }
  if (!root.ends_with(kLibrarySuffix)) {
    return std::unexpected{std::string("the library path does not end in \"photoslibrary\"")};
  }
  return {};
}

// Judges the descriptor already open, so the checks apply to the very folder held, not to whatever
// the path names now. With no owner given, whoever owns the folder becomes the result's owner.
std::expected<LibraryFolder, std::string> checkLibraryFolder(int folder,
                                                             std::optional<uid_t> owner) {
  struct stat status {};
  if (::fstat(folder, &status) != 0) {
    return std::unexpected{std::string("the library cannot be examined: ") + std::strerror(errno)};
  }
  if (!S_ISDIR(status.st_mode)) {
    return std::unexpected{std::string("the library is not a folder")};
  }
  if (owner && status.st_uid != *owner) {
    return std::unexpected{"the library " + ownerText(status.st_uid, *owner)};
  }
  return LibraryFolder{identityFrom(status), status.st_uid};
}

// Every error becomes none, so to callers a missing item looks the same as one that cannot be
// reached.
std::optional<platform::FileIdentity> identityBelow(int library, std::string_view relativePath) {
  struct stat status {};
  if (examineBelow(library, relativePath, status) != 0) {
    return std::nullopt;
  }
  return identityFrom(status);
}

// Unlike identityBelow, lstat follows links in every component but the last. Comparing the two
// identities shows whether the path still leads to the file held below the library.
std::optional<platform::FileIdentity> identityAtPath(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return identityFrom(status);
}

// The link test comes before the regular-file test so that a link gets its own reason. Because the
// owner test here accepts root no more than anyone else, othersMayChange then only adds the group
// and other write test.
std::expected<platform::FileIdentity, std::string>
checkedDatabaseFile(int library, std::string_view relativePath, uid_t owner) {
  struct stat status {};
  if (const int error = examineBelow(library, relativePath, status); error != 0) {
    return std::unexpected{std::string("the database cannot be examined: ") + std::strerror(error)};
  }
  if (S_ISLNK(status.st_mode)) {
    return std::unexpected{std::string("the database is a symbolic link")};
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected{std::string("the database is not a regular file")};
  }
  if (status.st_nlink != 1) {
    return std::unexpected{std::string("the database has more than one name (hard links)")};
  }
  if (status.st_uid != owner) {
    return std::unexpected{"the database " + ownerText(status.st_uid, owner)};
  }
  if (const auto others = othersMayChange(status, owner)) {
    return std::unexpected{"the database " + *others};
  }
  return identityFrom(status);
}

std::expected<void, std::string>
checkOnlyOwnerMayChange(int library, std::string_view relativeFolder, uid_t owner) {
  struct stat status {};
  // The library itself is judged from the held descriptor before any component below it.
  if (::fstat(library, &status) != 0) {
    return std::unexpected{std::string("the library cannot be examined: ") + std::strerror(errno)};
  }
  if (const auto others = othersMayChange(status, owner)) {
    return std::unexpected{"the library " + *others};
  }
  platform::UniqueFd held;
  int folder = library;
  std::optional<std::string> refusal;
  forEachComponent(relativeFolder, [&](std::string_view component, std::string_view prefix) {
    // Empty components from leading, doubled or trailing slashes are skipped, so "" or "/" judges
    // the library alone.
    if (component.empty()) {
      return true;
    }
    if (component == "." || component == "..") {
      refusal = "its folder " + std::string(prefix) + " would leave the library";
      return false;
    }
    const std::string name(component);
    platform::UniqueFd next(
        ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A missing folder (ENOENT) ends the walk without a refusal, since nothing below it can exist.
    // Any other failure, such as a link refused by O_NOFOLLOW, is a refusal.
    if (!next) {
      if (errno != ENOENT) {
        refusal =
            "its folder " + std::string(prefix) + " cannot be examined: " + std::strerror(errno);
      }
      return false;
    }
    // fstat on the descriptor just opened judges the folder actually entered, not a path that
    // could have changed since.
    if (::fstat(next.get(), &status) != 0) {
      refusal =
          "its folder " + std::string(prefix) + " cannot be examined: " + std::strerror(errno);
      return false;
    }
    if (const auto others = othersMayChange(status, owner)) {
      refusal = "its folder " + std::string(prefix) + " " + *others;
      return false;
    }
    // The folder just judged becomes the base for the next openat, so each folder is opened from
    // one that has already passed.
    held = std::move(next);
    folder = held.get();
    return true;
  });
  if (refusal) {
    return std::unexpected{*refusal};
  }
  return {};
}

std::expected<void, std::string> checkOnlyOwnerMayChangeItem(int library,
                                                             std::string_view relativeItem,
                                                             const std::string& itemPath,
                                                             uid_t owner) {
  // "/resources/a" splits into the way "/resources" and the item. An item with no slash has an
  // empty way, which judges the library alone.
  const std::size_t lastSlash = relativeItem.rfind('/');
  const std::string_view folders =
      lastSlash == std::string_view::npos ? std::string_view() : relativeItem.substr(0, lastSlash);
  if (const auto way = checkOnlyOwnerMayChange(library, folders, owner); !way) {
    return way;
  }
  struct stat status {};
  // ENOENT from any step counts as "not there" and passes, including a missing folder that the way
  // check let through.
  if (const int error = examineBelow(library, relativeItem, status); error == ENOENT) {
    return {};
  } else if (error != 0) {
    return std::unexpected{std::string("it cannot be examined: ") + std::strerror(error)};
  }
  // A non-folder must only be owned by the owner or root. A folder must also pass othersMayChange,
  // which adds the group and other write test.
  const auto judged = [owner](const struct stat& item) -> std::optional<std::string> {
    if (!S_ISDIR(item.st_mode) && item.st_uid != owner && item.st_uid != 0) {
      return "is owned by uid " + std::to_string(item.st_uid) + ", neither its owner's nor root's";
    }
    return S_ISDIR(item.st_mode) ? othersMayChange(item, owner) : std::nullopt;
  };
  if (const auto others = judged(status)) {
    return std::unexpected{"it " + *others};
  }
  // A non-folder has nothing below it, so the check ends here.
  if (!S_ISDIR(status.st_mode)) {
    return {};
  }
  std::optional<std::string> refusal;
  // The walk goes by itemPath, not by the held descriptor. Each entry is examined from its
  // parent's descriptor without following it, and the first refusal stops the walk.
  const bool walked = platform::walk(itemPath, [&](const platform::WalkEntry& entry) {
    struct stat below {};
    if (::fstatat(entry.parentFd, std::string(entry.name).c_str(), &below, AT_SYMLINK_NOFOLLOW) !=
        0) {
      refusal = std::string(entry.path) + " cannot be examined: " + std::strerror(errno);
    } else if (const auto others = judged(below)) {
      refusal = std::string(entry.path) + " " + *others;
    }
    return refusal ? platform::WalkControl::stop : platform::WalkControl::proceed;
  });
  // If walk gives false and no entry was refused, the failure is reported as the item not opening
  // as a folder.
  if (!walked && !refusal) {
    refusal = "it cannot be opened as a folder";
  }
  if (refusal) {
    return std::unexpected{*refusal};
  }
  return {};
}

bool isSinglePathComponent(std::string_view text) {
  // The two-character view includes the NUL; a plain "/\0" literal would end at the NUL and search
  // for "/" only.
  return !text.empty() && text != "." && text != ".." &&
         text.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::expected<void, std::string> checkInsideLibrary(const std::string& root,
                                                    std::string_view suffix) {
  // Unlike the checks above, this works on path text with lstat and holds no descriptor.
  if (hasDotComponent(suffix) || suffix.find('\0') != std::string_view::npos) {
    return std::unexpected{std::string("the path would leave the library")};
  }
  // Every folder on the way, not the item itself: the removal looks at the item on its own.
  const std::size_t lastSlash = suffix.rfind('/');
  const std::string_view folders =
      lastSlash == std::string_view::npos ? std::string_view() : suffix.substr(0, lastSlash);
  std::optional<std::string> refusal;
  // For the suffix "/a/b/c" the way is "/a/b", so root + "/a" and root + "/a/b" are each examined
  // in turn.
  forEachComponent(folders, [&](std::string_view component, std::string_view prefix) {
    if (component.empty()) {
      return true;
    }
    struct stat status {};
    const std::string path = root + std::string(prefix);
    if (::lstat(path.c_str(), &status) != 0) {
      return false; // nothing there: nothing below it either, and nothing to lead elsewhere
    }
    // Any existing non-folder stops the walk with a refusal, and a link gets its own wording.
    if (!S_ISDIR(status.st_mode)) {
      refusal = path + (S_ISLNK(status.st_mode) ? " is a symbolic link" : " is not a folder");
    }
    return !refusal;
  });
  if (refusal) {
    return std::unexpected{*refusal};
  }
  return {};
}

} // namespace lmr::photos
