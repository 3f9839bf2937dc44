/*
 * Decides by reading /proc. For each descriptor of the process that links to an inotify instance,
 * its fdinfo is scanned for a watch line naming the inode of path.
 */
#include "support/InotifyWatches.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace lmr::test {

bool inotifyWatches(pid_t pid, const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return false;
  }
  char inode[32];
  // The trailing space stops an inode from matching the start of a longer one, such as 1a inside
  // 1ab.
  std::snprintf(inode, sizeof inode, " ino:%llx ", static_cast<unsigned long long>(status.st_ino));
  const std::string process = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) != "anon_inode:inotify") {
      continue;
    }
    std::ifstream watches(process + "/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(watches, line);) {
      if (line.starts_with("inotify ") && line.find(inode) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

} // namespace lmr::test
