#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lmr::test {

// A tree far deeper than any path may name, made and removed without a call or a descriptor
// per level (each folder is made with mkdirat in the one held above it): `levels` folders "d",
// one in the other, below `folder`, and a 3-byte file "f" in the deepest. A comb also gives each
// of the `levels` folders on the way, `folder` included, a second sub-folder "s" holding a 2-byte
// file "f". Everything is owned by `owner` when one is given. Removed with the object.
class DeepTree {
public:
  enum class Shape { chain, comb };

  DeepTree(std::string folder, std::size_t levels, Shape shape,
           std::optional<uid_t> owner = std::nullopt, gid_t group = 0);
  ~DeepTree();
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

  // What a walk below `folder` meets: every entry, the bytes of the regular files, the deepest
  // entry's depth (1 for the folder's own children).
  std::uint64_t entries() const;
  std::uint64_t bytes() const;
  std::size_t deepest() const { return levels_ + 1; }

private:
  std::string folder_;
  std::size_t levels_;
  Shape shape_;
};

} // namespace lmr::test
