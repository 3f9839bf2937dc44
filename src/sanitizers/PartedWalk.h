#pragma once

#include "platform/DirectoryWalk.h"
#include "sanitizers/ParallelForEach.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lmr {

// One walk of the tree below `root`, spread over threads: the root's own children are visited
// on the calling thread, each into a part of its own, and the subtrees of the child folders
// are then walked side by side, each into its child's part. Joined in the order of the
// children, the parts hold what a single depth-first walk would have met, in its order.
//
// `visit(entry, part)` sees every entry once, each folder before what it holds, with
// `entry.depth` counted from the root (1 for its children). It may run on several threads at
// once, for different parts. A folder is entered when it answers proceed; stop ends the walk of
// the subtree it is in (and, met at the root's level, the walk of the root). None when `root`
// cannot be opened as a folder.
template <class Part, class Visit>
std::optional<std::vector<Part>> walkInParts(const std::string& root, const Visit& visit) {
  std::vector<Part> parts;
  std::vector<std::pair<std::size_t, std::string>> subtrees;
  const bool opened = platform::walk(root, [&](const platform::WalkEntry& entry) {
    Part& part = parts.emplace_back();
    const platform::WalkControl control = visit(entry, part);
    if (control == platform::WalkControl::proceed && entry.isDirectory) {
      subtrees.emplace_back(parts.size() - 1, std::string(entry.path));
    }
    return control == platform::WalkControl::stop ? control
                                                  : platform::WalkControl::skipDescendants;
  });
  if (!opened) {
    return std::nullopt;
  }
  parallelForEach(subtrees.size(), [&](std::size_t index) {
    auto& [partIndex, folder] = subtrees[index];
    Part& part = parts[partIndex];
    platform::walk(folder, [&](const platform::WalkEntry& entry) {
      platform::WalkEntry below = entry;
      below.depth += 1;
      return visit(below, part);
    });
  });
  return parts;
}

} // namespace lmr
