/*
 * Builds, measures and tears down chains of nested folders named "d". Each walk holds one
 * directory descriptor at a time and opens each level relative to the one above.
 */
#include "support/FolderChain.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lmr::test {

namespace {

// O_NOFOLLOW and O_DIRECTORY make a level fail to open when it is a symlink or not a folder, so
// the walk never leaves the chain.
constexpr int kChainFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

void makeFolderChain(const std::string& top, int depth, uid_t owner, gid_t group,
                     const std::function<void(int, int)>& eachLevel) {
  int folder = ::open(top.c_str(), kChainFolderFlags);
  ASSERT_GE(folder, 0) << top;
  for (int level = 0; level < depth; ++level) {
    const bool made = ::mkdirat(folder, "d", 0755) == 0 &&
                      (owner == static_cast<uid_t>(-1) ||
                       ::fchownat(folder, "d", owner, group, AT_SYMLINK_NOFOLLOW) == 0);
    if (made && eachLevel) {
      eachLevel(folder, level);
    }
    // The next level is opened before its parent is closed. When mkdirat or fchownat failed, the
    // -1 makes the assertion below stop the function.
    const int below = made ? ::openat(folder, "d", kChainFolderFlags) : -1;
    ::close(folder);
    folder = below;
    ASSERT_GE(folder, 0) << "level " << level << " of the chain in " << top;
  }
  if (eachLevel) {
    eachLevel(folder, depth);
  }
  ::close(folder);
}

int folderChainDepth(const std::string& top, const std::function<void(int)>& atBottom) {
  int folder = ::open(top.c_str(), kChainFolderFlags);
  int depth = 0;
  while (folder >= 0) {
    const int below = ::openat(folder, "d", kChainFolderFlags);
    if (below < 0 && atBottom) {
      atBottom(folder);
    }
    ::close(folder);
    folder = below;
    // Example: a top holding d/d opens top, then d, then d, then fails, so the depth is 2.
    depth += below >= 0 ? 1 : 0;
  }
  return depth;
}

bool removeFolderChain(const std::string& top, const std::function<void(int)>& clearLevel) {
  int folder = ::open(top.c_str(), kChainFolderFlags);
  if (folder < 0) {
    return true;
  }
  int depth = 0;
  for (int below = ::openat(folder, "d", kChainFolderFlags); below >= 0;
       below = ::openat(folder, "d", kChainFolderFlags)) {
    ::close(folder);
    folder = below;
    ++depth;
  }
  // Back up through "..": each level is empty by the time the one above removes it.
  bool removed = true;
  for (; depth > 0; --depth) {
    if (clearLevel) {
      clearLevel(folder);
    }
    const int above = ::openat(folder, "..", kChainFolderFlags);
    ::close(folder);
    folder = above;
    if (folder < 0) {
      return false;
    }
    // unlinkat is evaluated first so that every level is tried even after one fails, for instance
    // when a level still holds entries.
    removed = ::unlinkat(folder, "d", AT_REMOVEDIR) == 0 && removed;
  }
  if (clearLevel) {
    clearLevel(folder);
  }
  ::close(folder);
  return removed;
}

} // namespace lmr::test
