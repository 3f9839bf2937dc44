/*
 * Attributes the items below a folder to application names by running two PatternMatchers over
 * each path as the walk goes down. The constructor loads the list's fragments, with "~" expanded
 * and ranked by entry index, and the fallback names, lowercased and ranked by their position.
 * walkInParts then visits each entry, keeping per part a stack of Level states for the folders
 * above it. A child's state comes from feeding only "/" and its own name onto its parent's state.
 * A fragment match wins over a name match, and the highest rank, the last in order, wins within
 * each.
 */
#include "sanitizers/LeftoversWalk.h"

#include "platform/Unicode.h"
#include "sanitizers/PartedWalk.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>

namespace lmr {

namespace {

using platform::regularFileSize;
using platform::WalkControl;
using platform::WalkEntry;

// The matcher states after the path up to and including one folder; depth tells which folder on
// the stack it belongs to.
struct Level {
  unsigned depth = 0;
  PatternMatcher::State fragments;
  PatternMatcher::State names;
};

struct LeftoversPart {
  std::vector<LeftoverItem> items;
  std::vector<Level> levels; // the folders above the entry being visited
};

// Every "~" is replaced, not only a leading one: "~/Library/Foo" with home "/Users/a" gives
// "/Users/a/Library/Foo".
std::string replacingTilde(const std::string& fragment, std::string_view home) {
  std::string result;
  for (const char each : fragment) {
    if (each == '~') {
      result.append(home);
    } else {
      result.push_back(each);
    }
  }
  return result;
}

} // namespace

LeftoversWalk::LeftoversWalk(const LeftoversList& list, std::string_view homePath,
                             std::vector<std::string> fallbackNames) {
  for (std::size_t index = 0; index < list.entries.size(); ++index) {
    listNames_.push_back(list.entries[index].name);
    for (const std::string& fragment : list.entries[index].fragments) {
      // The rank is the entry's index, so a later entry's match outranks an earlier one's and best
      // indexes listNames_ directly.
      fragments_.add(replacingTilde(fragment, homePath), static_cast<std::int64_t>(index));
    }
  }
  fragments_.build();
  for (std::string& name : fallbackNames) {
    if (unicode::graphemes(name).size() >= 2) {
      // The rank counts only the names kept, so best indexes fallbackNames_ directly.
      names_.add(unicode::lowercasedKey(name), static_cast<std::int64_t>(fallbackNames_.size()));
      fallbackNames_.push_back(std::move(name));
    }
  }
  names_.build();
}

std::vector<LeftoverItem>
LeftoversWalk::attribute(const URL& folder,
                         const std::function<bool(const std::string&)>& isInstalled) const {
  const std::string& root = folder.path();
  // The root is fed whole first, so a fragment spanning the root and an item's name, such as an
  // expanded home path, can match.
  const Level top{0, fragments_.feed({}, root), names_.feed({}, unicode::lowercasedKey(root))};
  const auto visit = [&](const WalkEntry& entry, LeftoversPart& part) {
    // Entries arrive depth first, so any level at this depth or deeper belongs to a finished
    // subtree: visiting depth 1 after /A/B at depth 2 pops both.
    while (!part.levels.empty() && part.levels.back().depth >= entry.depth) {
      part.levels.pop_back();
    }
    const Level& above = part.levels.empty() ? top : part.levels.back();
    std::string piece = "/";
    piece.append(entry.name);
    Level here{entry.depth, fragments_.feed(above.fragments, piece), {}};
    if (!names_.empty()) {
      // Needed below a folder even when the fragments decide for the folder itself.
      here.names = names_.feed(above.names, unicode::lowercasedKey(piece));
    }
    const std::string* owner = nullptr;
    if (here.fragments.best >= 0) {
      owner = &listNames_[static_cast<std::size_t>(here.fragments.best)];
    } else if (here.names.best >= 0) {
      owner = &fallbackNames_[static_cast<std::size_t>(here.names.best)];
    }
    // An owner that is not installed gives nothing; the fallback name is not tried in its place.
    if (owner != nullptr && isInstalled(*owner)) {
      part.items.push_back(
          {std::string(entry.path), entry.isDirectory, regularFileSize(entry), *owner});
    }
    // Only folders are pushed, since only they have entries below them.
    if (entry.isDirectory) {
      part.levels.push_back(here);
    }
    return WalkControl::proceed;
  };
  std::vector<LeftoverItem> items;
  auto parts = walkInParts<LeftoversPart>(root, visit);
  if (!parts) {
    return items;
  }
  for (LeftoversPart& part : *parts) {
    items.insert(items.end(), std::make_move_iterator(part.items.begin()),
                 std::make_move_iterator(part.items.end()));
  }
  return items;
}

} // namespace lmr
