#pragma once

#include "platform/URL.h"
#include "support/TempDir.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lmr::test {

// A temporary file-system root laid out as macOS lays out its disk, for tests that run the
// cleaners against real files. Built at once:
//   Library/{Caches,Logs,Application Support,LaunchDaemons}, System/Library, Applications, Users,
//   var/log, var/root (root's home, with the folders of a user's home below),
//   private/var/folders, private/tmp and the link tmp -> private/tmp.
// Users and their containers are added on demand. Nothing here touches the platform seams: a
// test points the file-system root (ScopedRoot) and the seams at it itself.
class SandboxRoot {
public:
  SandboxRoot();

  const TempDir& directory() const { return directory_; }
  const std::string& path() const { return directory_.path(); }
  // The host path of `relative` inside the root.
  std::string path(std::string_view relative) const { return directory_.path(relative); }
  URL folderURL(std::string_view relative) const { return URL::fileURL(path(relative), true); }
  URL fileURL(std::string_view relative) const { return URL::fileURL(path(relative)); }

  // "Users/<name>" with Library/{Caches,Logs,Containers,Mail Downloads,Application Support,
  // Preferences}, Pictures/iPod Photo Cache, Applications, .Trash and tmp. Gives "Users/<name>".
  std::string addUser(std::string_view name) const;
  // A sandbox container of the user, Library/Containers/<identifier>/Data/Library/{Caches,Logs}.
  // Gives the relative path of its "Data/Library".
  std::string addContainer(std::string_view user, std::string_view identifier) const;

  void makeDirectories(std::string_view relative) const { directory_.makeDirectories(relative); }
  void writeFile(std::string_view relative, std::string_view content = {}) const {
    directory_.writeFile(relative, content);
  }
  // A file of `size` bytes.
  void writeFileOfSize(std::string_view relative, std::uint64_t size) const;
  void makeSymlink(std::string_view target, std::string_view relative) const {
    directory_.makeSymlink(target, relative);
  }
  // Whether something (a dangling link included) is at `relative`.
  bool exists(std::string_view relative) const;

private:
  static void makeHome(const TempDir& directory, const std::string& home);

  TempDir directory_;
};

} // namespace lmr::test
