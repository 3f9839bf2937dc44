/*
 * Lists the ".lproj" items below a root and sizes them in the same parallel walk. Each part keeps
 * a stack of the localisation folders enclosing the current entry, with their depths and indices
 * in its items. A regular file's bytes are added to each of them, so a nested folder counts again
 * in the outer one. A shared stopped flag lets cancellation on one thread end the walks of the
 * other subtrees and makes the whole result none.
 */
#include "sanitizers/LocalisationWalk.h"

#include "models/Language.h"
#include "sanitizers/PartedWalk.h"

#include <atomic>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>

namespace lmr {

namespace {

using platform::regularFileSize;
using platform::WalkControl;
using platform::WalkEntry;

struct LocalisationPart {
  std::vector<LocalisationItem> items;
  // The localisation folders that hold the entry being visited: depth and index in `items`.
  std::vector<std::pair<unsigned, std::size_t>> enclosing;
};

} // namespace

std::optional<std::vector<LocalisationItem>>
localisationItems(const URL& root, const std::function<bool()>& cancelled) {
  std::atomic<bool> stopped{false};
  const auto visit = [&](const WalkEntry& entry, LocalisationPart& part) {
    if (stopped.load(std::memory_order_relaxed) || cancelled()) {
      // Set so that the other threads stop at their next entry without asking cancelled again.
      stopped = true;
      return WalkControl::stop;
    }
    while (!part.enclosing.empty() && part.enclosing.back().first >= entry.depth) {
      part.enclosing.pop_back();
    }
    const bool isCandidate = entry.path.ends_with(Language::LanguageExtension);
    // Outside any localisation folder only candidates matter; inside one, folders and links add no
    // bytes themselves.
    if (!isCandidate && (part.enclosing.empty() || entry.isDirectory || entry.isSymlink)) {
      return WalkControl::proceed;
    }
    const std::uint64_t bytes = regularFileSize(entry);
    // A 100-byte file in a.lproj/b.lproj adds 100 to both folders.
    for (const auto& [depth, index] : part.enclosing) {
      part.items[index].size += bytes;
    }
    if (isCandidate) {
      part.items.push_back({std::string(entry.path), entry.isDirectory, bytes});
      if (entry.isDirectory) {
        part.enclosing.emplace_back(entry.depth, part.items.size() - 1);
      }
    }
    return WalkControl::proceed;
  };
  auto parts = walkInParts<LocalisationPart>(root.path(), visit);
  // A stop only ends subtree walks, so parts may be partial; stopped turns them into none rather
  // than an incomplete list.
  if (!parts || stopped) {
    return std::nullopt;
  }
  std::vector<LocalisationItem> items;
  for (LocalisationPart& part : *parts) {
    items.insert(items.end(), std::make_move_iterator(part.items.begin()),
                 std::make_move_iterator(part.items.end()));
  }
  return items;
}

} // namespace lmr
