/*
 * Builds the tree through makeFolderChain, which hands the callback each level's folder
 * descriptor; the callback writes "fff" at the deepest level and, for a comb, the side folder "s"
 * everywhere else. Removal goes through removeFolderChain, whose callback empties each folder of
 * "f" and "s" first. entries and bytes are computed from the shape and the level count.
 */
#include "support/DeepTree.h"

#include "support/FolderChain.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace lmr::test {

namespace {

// O_NOFOLLOW and O_DIRECTORY make the open fail when "s" is a symlink or not a folder.
constexpr int kDeepTreeFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// ASSERT_GE only returns from this function, so the caller goes on after a failed open. The fchown
// acts on the descriptor of the file just created.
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

// A comb's side folder "s" of `folder`, with its file.
void makeDeepTreeSide(int folder, std::optional<uid_t> owner, gid_t group) {
  ASSERT_EQ(mkdirat(folder, "s", 0755), 0);
  if (owner) {
    // AT_SYMLINK_NOFOLLOW changes "s" itself, never a symlink's target.
    ASSERT_EQ(fchownat(folder, "s", *owner, group, AT_SYMLINK_NOFOLLOW), 0);
  }
  const int side = openat(folder, "s", kDeepTreeFolderFlags);
  ASSERT_GE(side, 0);
  writeDeepTreeFile(side, "ss", owner, group);
  close(side);
}

} // namespace

DeepTree::DeepTree(std::string folder, std::size_t levels, Shape shape, std::optional<uid_t> owner,
                   gid_t group)
    : folder_(std::move(folder)), levels_(levels), shape_(shape) {
  const int depth = static_cast<int>(levels_);
  // Without an owner, -1 is passed for both the uid and the gid, so `group` is ignored as well.
  makeFolderChain(folder_, depth, owner.value_or(static_cast<uid_t>(-1)),
                  owner ? group : static_cast<gid_t>(-1), [&](int folder, int level) {
                    // Only the deepest folder gets the 3-byte file; in a comb every other level
                    // gets the side folder.
                    if (level == depth) {
                      writeDeepTreeFile(folder, "fff", owner, group);
                    } else if (shape_ == Shape::comb) {
                      makeDeepTreeSide(folder, owner, group);
                    }
                  });
}

DeepTree::~DeepTree() {
  EXPECT_TRUE(removeFolderChain(folder_,
                                [](int folder) {
                                  // Errors are ignored: the chain's folders and the deepest one
                                  // have no "s", so openat fails there and the side is skipped.
                                  unlinkat(folder, "f", 0);
                                  if (const int side = openat(folder, "s", kDeepTreeFolderFlags);
                                      side >= 0) {
                                    unlinkat(side, "f", 0);
                                    close(side);
                                    unlinkat(folder, "s", AT_REMOVEDIR);
                                  }
                                }))
      << "the deep tree in " << folder_ << " is not removed whole";
}

std::uint64_t DeepTree::entries() const {
  // A comb's levels bring a folder, a side folder and a side file each, plus the deepest file.
  // Example: 4 levels give 3*4+1 = 13 entries and 2*4+3 = 11 bytes; a 4-level chain gives 5
  // entries and 3 bytes.
  return shape_ == Shape::comb ? 3 * levels_ + 1 : levels_ + 1;
}

std::uint64_t DeepTree::bytes() const {
  return shape_ == Shape::comb ? 2 * levels_ + 3 : 3;
}

} // namespace lmr::test
