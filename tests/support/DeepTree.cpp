#include "support/DeepTree.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace lmr::test {

namespace {

constexpr int kDeepTreeFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void writeDeepTreeFile(int folder, std::string_view content, std::optional<uid_t> owner,
                       gid_t group) {
  const int fd = openat(folder, "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  if (owner) {
    EXPECT_EQ(fchown(fd, *owner, group), 0);
  }
  close(fd);
}

// Makes the folder `name` in `folder` and gives it open, or -1.
int makeDeepTreeFolder(int folder, const char* name, std::optional<uid_t> owner, gid_t group) {
  if (mkdirat(folder, name, 0755) != 0) {
    return -1;
  }
  if (owner && fchownat(folder, name, *owner, group, AT_SYMLINK_NOFOLLOW) != 0) {
    return -1;
  }
  return openat(folder, name, kDeepTreeFolderFlags);
}

// Made apart from the constructor, where a failed assertion could not return.
void makeDeepTree(const std::string& folder, std::size_t levels, DeepTree::Shape shape,
                  std::optional<uid_t> owner, gid_t group) {
  int current = open(folder.c_str(), kDeepTreeFolderFlags);
  ASSERT_GE(current, 0) << folder;
  for (std::size_t level = 0; level < levels; ++level) {
    if (shape == DeepTree::Shape::comb) {
      const int side = makeDeepTreeFolder(current, "s", owner, group);
      ASSERT_GE(side, 0) << "level " << level;
      writeDeepTreeFile(side, "ss", owner, group);
      close(side);
    }
    const int below = makeDeepTreeFolder(current, "d", owner, group);
    ASSERT_GE(below, 0) << "level " << level;
    close(current);
    current = below;
  }
  writeDeepTreeFile(current, "fff", owner, group);
  close(current);
}

} // namespace

DeepTree::DeepTree(std::string folder, std::size_t levels, Shape shape, std::optional<uid_t> owner,
                   gid_t group)
    : folder_(std::move(folder)), levels_(levels), shape_(shape) {
  makeDeepTree(folder_, levels_, shape_, owner, group);
}

DeepTree::~DeepTree() {
  int current = open(folder_.c_str(), kDeepTreeFolderFlags);
  if (current < 0) {
    return;
  }
  std::size_t depth = 0;
  for (int below; (below = openat(current, "d", kDeepTreeFolderFlags)) >= 0; ++depth) {
    close(current);
    current = below;
  }
  unlinkat(current, "f", 0);
  for (; depth > 0; --depth) {
    const int above = openat(current, "..", kDeepTreeFolderFlags);
    close(current);
    if (above < 0) {
      ADD_FAILURE() << "cannot climb back to remove the deep tree";
      return;
    }
    current = above;
    EXPECT_EQ(unlinkat(current, "d", AT_REMOVEDIR), 0);
    if (const int side = openat(current, "s", kDeepTreeFolderFlags); side >= 0) {
      unlinkat(side, "f", 0);
      close(side);
      unlinkat(current, "s", AT_REMOVEDIR);
    }
  }
  close(current);
}

std::uint64_t DeepTree::entries() const {
  return shape_ == Shape::comb ? 3 * levels_ + 1 : levels_ + 1;
}

std::uint64_t DeepTree::bytes() const {
  return shape_ == Shape::comb ? 2 * levels_ + 3 : 3;
}

std::size_t openDescriptors() {
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) {
    return 0;
  }
  std::size_t count = 0;
  while (const dirent* entry = readdir(listing)) {
    count += entry->d_name[0] != '.' ? 1 : 0;
  }
  closedir(listing);
  return count - 1; // the listing's own
}

} // namespace lmr::test
