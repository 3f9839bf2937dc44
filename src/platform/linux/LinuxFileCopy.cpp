/*
 * Copies files, sets owners, makes private and nested folders, reads owners and opens folders,
 * each time through a folder descriptor opened by safe resolution rather than through the full
 * path. openFolderOf splits an absolute path into that held parent and its last name. The *at
 * calls then act on that name within the held parent, so a link swapped into a parent of the path
 * cannot redirect them. Every method reports failure as an error code, or an unexpected value
 * holding one, rather than throwing.
 */
#include "platform/UniqueFd.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/SafePath.h"
#include "platform/linux/SystemCalls.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace lmr::platform {

namespace {

// A file named by its folder, held open after safe resolution, and its last component.
struct FolderAndName {
  UniqueFd folder;
  std::string name;
};

// Splits at the last slash: "/a/b" gives the held folder "/a" and the name "b", while "/b" gives
// "/" and "b". A relative path is refused with EINVAL, as is a path whose last name is empty (a
// trailing slash), "." or "..".
std::expected<FolderAndName, std::error_code> openFolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == std::string::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  FolderAndName result;
  result.name = path.substr(slash + 1);
  if (result.name.empty() || result.name == "." || result.name == "..") {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  auto folder = openFolderSafely(slash == 0 ? "/" : path.substr(0, slash));
  if (!folder) {
    return std::unexpected(folder.error());
  }
  result.folder = std::move(folder->folder);
  return result;
}

// Judges the source as fstat saw it after opening. Only regular files pass. A protectedFile source
// must not be writable by group or others. The size limit here covers only the examined size;
// copyContent bounds growth during the copy.
std::error_code checkSource(const struct stat& status, CopySource check) {
  if (!S_ISREG(status.st_mode)) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  if (check == CopySource::protectedFile && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  if (static_cast<std::uint64_t>(status.st_size) > LinuxFileSystem::maxCopyBytes) {
    return std::make_error_code(std::errc::file_too_large);
  }
  return {};
}

// Copies until the end of `from`, and fails (EFBIG) past LinuxFileSystem::maxCopyBytes: the source
// may grow while it is copied.
std::error_code copyContent(int from, int to) {
  std::array<char, 64 * 1024> buffer{};
  // The limit is checked before each chunk is written, so the destination never receives more than
  // maxCopyBytes.
  for (std::uint64_t copied = 0;;) {
    const ssize_t count = ::read(from, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return lastError();
    }
    if (count == 0) {
      return {};
    }
    copied += static_cast<std::uint64_t>(count);
    if (copied > LinuxFileSystem::maxCopyBytes) {
      return std::make_error_code(std::errc::file_too_large);
    }
    // Short writes are resumed until the whole chunk is written; EINTR retries the same step.
    for (ssize_t written = 0; written < count;) {
      const ssize_t step =
          ::write(to, buffer.data() + written, static_cast<std::size_t>(count - written));
      if (step < 0 && errno == EINTR) {
        continue;
      }
      if (step < 0) {
        return lastError();
      }
      written += step;
    }
  }
}

} // namespace

// The source is opened and checked before the destination exists, so a refused source leaves
// nothing behind. A source path that is itself a link fails to open because of O_NOFOLLOW.
std::error_code LinuxFileSystem::copyFile(const URL& source, const URL& destination, mode_t mode,
                                          CopySource check) const {
  auto from = openFolderOf(source.path());
  if (!from) {
    return from.error();
  }
  // O_NONBLOCK: a FIFO planted as the source must not hold the copy until a writer comes.
  const UniqueFd input(::openat(from->folder.get(), from->name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!input) {
    return lastError();
  }
  struct stat status {};
  if (::fstat(input.get(), &status) != 0) {
    return lastError();
  }
  if (const std::error_code refused = checkSource(status, check)) {
    return refused;
  }
  auto to = openFolderOf(destination.path());
  if (!to) {
    return to.error();
  }
  // O_EXCL makes the call fail if the name already exists, a link included, so an existing file is
  // never overwritten or truncated.
  const UniqueFd output(::openat(to->folder.get(), to->name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!output) {
    return lastError();
  }
  std::error_code failure = copyContent(input.get(), output.get());
  // The creation mode passed through the umask; the copy gets exactly what was asked.
  if (!failure && ::fchmod(output.get(), mode) != 0) {
    failure = lastError();
  }
  // Success is reported only after the copy's data has been flushed to disk.
  if (!failure && ::fsync(output.get()) != 0) {
    failure = lastError();
  }
  // Reached only after this call created the destination, so a partial copy is removed rather than
  // left in place.
  if (failure) {
    ::unlinkat(to->folder.get(), to->name.c_str(), 0);
  }
  return failure;
}

std::error_code LinuxFileSystem::setOwner(const URL& url, uid_t uid, gid_t gid) const {
  auto item = openFolderOf(url.path());
  if (!item) {
    return item.error();
  }
  // AT_SYMLINK_NOFOLLOW changes the owner of a link itself, never that of its target.
  if (::fchownat(item->folder.get(), item->name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
    return lastError();
  }
  return {};
}

std::expected<URL, std::error_code>
LinuxFileSystem::makePrivateFolder(const URL& parent, std::string_view prefix) const {
  // A slash in the prefix could place the new folder outside the parent, so it is refused.
  if (prefix.find('/') != std::string_view::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  auto folder = resolveSafely(parent.path());
  if (!folder) {
    return std::unexpected(folder.error());
  }
  if (folder->kind != ItemKind::directory) {
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  // mkdtemp creates the folder exclusively and 0700; the canonical path has no link left in it.
  std::string pattern = folder->path == "/" ? "/" : folder->path + "/";
  pattern.append(prefix).append("XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(lastError());
  }
  return URL::fileURL(pattern, true);
}

// Climbs from the path until some ancestor opens, then creates the missing names downwards, each
// one inside the descriptor of the one before. For "/a/b/c" where only "/a" exists, missing
// becomes ["c", "b"], and "b" and then "c" are made.
std::error_code LinuxFileSystem::makeFolders(const URL& folder, mode_t mode) const {
  std::string existing = folder.path();
  if (existing.empty() || existing.front() != '/') {
    return std::make_error_code(std::errc::invalid_argument);
  }
  // The names to make, the deepest first.
  std::vector<std::string> missing;
  UniqueFd held;
  for (;;) {
    auto opened = openFolderSafely(existing);
    if (opened) {
      held = std::move(opened->folder);
      break;
    }
    // Only a missing name lets the climb continue; any other error stops it, and so does reaching
    // "/" without success.
    if (opened.error() != std::errc::no_such_file_or_directory || existing == "/") {
      return opened.error();
    }
    const auto slash = existing.rfind('/');
    std::string name = existing.substr(slash + 1);
    if (name == "." || name == "..") {
      return std::make_error_code(std::errc::invalid_argument);
    }
    missing.push_back(std::move(name));
    existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
  }
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    // EEXIST is accepted, since another process may have made the folder meanwhile. The openat
    // that follows still has to open it as a folder.
    const bool made = ::mkdirat(held.get(), name->c_str(), mode) == 0;
    if (!made && errno != EEXIST) {
      return lastError();
    }
    UniqueFd next(::openat(held.get(), name->c_str(), kFolderFlags));
    if (!next) {
      return lastError();
    }
    // Only folders made here are chmodded past the umask; folders that already existed keep their
    // mode.
    if (made && ::fchmod(next.get(), mode) != 0) {
      return lastError();
    }
    held = std::move(next);
  }
  return {};
}

std::expected<uid_t, std::error_code> LinuxFileSystem::owner(const URL& url) const {
  auto item = openFolderOf(url.path());
  if (!item) {
    return std::unexpected(item.error());
  }
  struct stat status {};
  // Without following a final link, so a link reports its own owner.
  if (::fstatat(item->folder.get(), item->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(lastError());
  }
  return status.st_uid;
}

std::expected<UniqueFd, std::error_code> LinuxFileSystem::openFolder(const URL& url) const {
  auto item = openFolderOf(url.path());
  if (!item) {
    return std::unexpected(item.error());
  }
  UniqueFd folder(::openat(item->folder.get(), item->name.c_str(), kFolderFlags));
  if (!folder) {
    return std::unexpected(lastError());
  }
  return folder;
}

} // namespace lmr::platform
