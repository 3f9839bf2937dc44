#pragma once

#include "platform/URL.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lmr {

// An item whose path ends in ".lproj", as one walk of a tree met it.
struct LocalisationItem {
  std::string path; // host path
  bool isDirectory = false;
  // The logical bytes of the regular files below a folder (a folder inside it counted again
  // on its own), a regular file's own size, 0 for anything else.
  std::uint64_t size = 0;
};

// Every localisation item below `root`, each folder before what it holds, sized in the same
// walk: only files inside a localisation folder are examined, and the subtrees of the root's
// children are walked side by side. Hidden items and package contents are visited; links are
// neither followed nor sized. `cancelled` is asked before each entry; once it answers true the
// walk ends and gives nothing. None also when `root` cannot be opened as a folder.
std::optional<std::vector<LocalisationItem>>
localisationItems(const URL& root, const std::function<bool()>& cancelled);

} // namespace lmr
