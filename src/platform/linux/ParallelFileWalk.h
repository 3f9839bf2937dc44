#pragma once

#include "platform/FileWalk.h"
#include "platform/FoundFile.h"
#include "platform/UniqueFd.h"

#include <optional>
#include <string>

namespace lmr::platform {

// Walks everything below an open folder (`path` is its host path, the start of every entry's
// path). The calling thread walks alone until the tree proves large; then a bounded number of
// helper threads take independent sub-folders off a shared stack, each with a visitor of its own.
// Every folder is opened relative to its parent with O_NOFOLLOW, and entries are examined with
// statx relative to their folder without following links, so no thread ever passes through one.
// With `reachFor`, a folder below that this user may not list is reported to the visitor as one
// that could not be opened (FileSystemErrc::beyondReach) and left out; the caller judges
// `folder` itself.
void walkBelowInParallel(UniqueFd folder, std::string path, WalkDetail detail,
                         const FileWalkVisitorMaker& makeVisitor,
                         const std::optional<FileReader>& reachFor = std::nullopt);

} // namespace lmr::platform
