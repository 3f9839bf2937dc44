/*
 * Finds the folder of the socket path and checks it with lstat: it must be a real folder, not a
 * link, owned by the effective uid and not writable by group or others. Removing the old socket
 * and preparing the folder both run that check before acting. Only a socket is ever unlinked.
 * Every failure is returned as text that names the path, with either the errno message or what was
 * found there.
 */
#include "daemon/SocketLocation.h"

#include "platform/MissingFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lmr {

namespace {

std::string failure(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

// Names what was found instead of the wanted kind, for refusal messages; every other file type
// gets the generic wording.
std::string kindOf(mode_t mode) {
  if (S_ISREG(mode)) {
    return "a regular file";
  }
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  if (S_ISLNK(mode)) {
    return "a symbolic link";
  }
  return "something other than a socket";
}

} // namespace

SocketLocation::SocketLocation(std::string socketPath) : path_(std::move(socketPath)) {}

std::string SocketLocation::folder() const {
  // "/var/run/x.sock" gives "/var/run"; "/x.sock" gives "/", since the substring before the slash
  // would be empty; "x.sock" gives ".".
  const auto slash = path_.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path_.substr(0, slash);
}

std::expected<void, std::string> SocketLocation::checkFolder() const {
  const std::string folderPath = folder();
  struct stat status {};
  // lstat is used so that a symbolic link in the folder's place fails the S_ISDIR test below
  // instead of being followed.
  if (::lstat(folderPath.c_str(), &status) != 0) {
    return std::unexpected{failure(folderPath, errno)};
  }
  if (!S_ISDIR(status.st_mode)) {
    return std::unexpected{"socket folder " + folderPath + " is " + kindOf(status.st_mode) +
                           ", not a folder"};
  }
  if (status.st_uid != ::geteuid()) {
    return std::unexpected{"socket folder " + folderPath + " belongs to uid " +
                           std::to_string(status.st_uid) + ", not to the daemon's uid " +
                           std::to_string(::geteuid())};
  }
  // Mode 0755 passes; 0775 carries S_IWGRP and is refused.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected{"socket folder " + folderPath + " is writable by other users"};
  }
  return {};
}

std::expected<void, std::string> SocketLocation::removeStaleSocket() const {
  struct stat status {};
  // A missing folder cannot hold a socket, so there is nothing to remove and this is success; any
  // other lstat error is reported.
  if (::lstat(folder().c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return {};
    }
    return std::unexpected{failure(folder(), errno)};
  }
  if (auto checked = checkFolder(); !checked) {
    return checked;
  }
  // The path itself is examined with lstat, so a link there is refused rather than its target
  // removed.
  if (::lstat(path_.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return {};
    }
    return std::unexpected{failure(path_, errno)};
  }
  if (!S_ISSOCK(status.st_mode)) {
    return std::unexpected{kindOf(status.st_mode) + " is at " + path_ +
                           "; only a socket is replaced"};
  }
  // ENOENT is tolerated because the socket may have gone between the lstat and the unlink.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected{failure(path_, errno)};
  }
  return {};
}

std::expected<void, std::string> SocketLocation::prepareFolder() const {
  // The check runs after creation so that a folder that already existed with a wrong owner or mode
  // is still refused.
  if (auto made = platform::makeMissingFolders(folder(), folderMode); !made) {
    return made;
  }
  return checkFolder();
}

std::expected<void, std::string> SocketLocation::openToEveryone() const {
  if (::chmod(path_.c_str(), socketMode) != 0) {
    return std::unexpected{failure(path_, errno)};
  }
  return {};
}

} // namespace lmr
