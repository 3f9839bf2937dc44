#include "support/FolderChain.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lmr::test {

namespace {

constexpr int kChainFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

void makeFolderChain(const std::string& top, int depth, uid_t owner, gid_t group) {
  int folder = ::open(top.c_str(), kChainFolderFlags);
  ASSERT_GE(folder, 0) << top;
  for (int level = 0; level < depth; ++level) {
    const bool made = ::mkdirat(folder, "d", 0755) == 0 &&
                      (owner == static_cast<uid_t>(-1) ||
                       ::fchownat(folder, "d", owner, group, AT_SYMLINK_NOFOLLOW) == 0);
    const int below = made ? ::openat(folder, "d", kChainFolderFlags) : -1;
    ::close(folder);
    folder = below;
    ASSERT_GE(folder, 0) << "level " << level << " of the chain in " << top;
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
    depth += below >= 0 ? 1 : 0;
  }
  return depth;
}

void removeFolderChain(const std::string& top) {
  int folder = ::open(top.c_str(), kChainFolderFlags);
  int depth = 0;
  for (int below = folder >= 0 ? ::openat(folder, "d", kChainFolderFlags) : -1; below >= 0;
       below = ::openat(folder, "d", kChainFolderFlags)) {
    ::close(folder);
    folder = below;
    ++depth;
  }
  // Back up through "..": each level is empty by the time the one above removes it.
  for (; folder >= 0 && depth > 0; --depth) {
    const int above = ::openat(folder, "..", kChainFolderFlags);
    ::close(folder);
    folder = above;
    if (folder >= 0) {
      ::unlinkat(folder, "d", AT_REMOVEDIR);
    }
  }
  if (folder >= 0) {
    ::close(folder);
  }
}

} // namespace lmr::test
