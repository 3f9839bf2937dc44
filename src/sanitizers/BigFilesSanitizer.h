#pragma once

#include "sanitizers/Sanitizer.h"

#include <memory>
#include <optional>

namespace lmr {

// The cleaner of big files: finds the files below its first root folder that are larger than
// the preference `bigFilesMinSize`, of the kinds of `bigFilesSearchKinds` and not opened since
// `bigFilesLastOpenMoreThan` (see filesearch/), and removes the ones a client chose.
//
// The purge removes only files of `found` (the files the scan of the same user found): a key
// that names any other file is logged and left alone. Each file is checked again right before
// it goes (see removeFoundFile), and goes to the Trash or for good as
// `shouldMoveDeletedToTrash` says.
class BigFilesSanitizer final : public Sanitizer {
public:
  using Sanitizer::purge;
  using Sanitizer::Sanitizer;

  // The big files below the first folder of `dirs` (the others are not searched) and the sum
  // of their sizes, in no particular order. Blocks until the search has ended. Without
  // preferences or folders, and when the search fails or the work item is cancelled during
  // it: (0, no files). With scanBounds, the big files kept and the errors the search collects
  // are bounded; what is left out is logged.
  Findings<FileList> bigFiles(const WorkItemPointer& dispatchWorkItem) override;
  // Removes the files of `found` (a FileList) that the keys of `what` name (file URL strings or
  // plain absolute paths; the values are not used), in the order of the keys, stopping before
  // the next key once the work item is cancelled. Gives the bytes freed and the files removed.
  // Without preferences, with a cancelled work item or with `found` of another kind: (0, none).
  PurgeResult purge(const SizeDictionary& what, const Found& found,
                    const WorkItemPointer& dispatchWorkItem) override;
};

} // namespace lmr
