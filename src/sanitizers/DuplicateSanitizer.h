#pragma once

#include "sanitizers/DuplicateSanitizerWalk.h"
#include "sanitizers/Sanitizer.h"

#include <vector>

namespace lmr {

// The cleaner of duplicate files: finds the sets of files with the same size and the same
// content below its root folders, and removes the members a client chose.
//
// The search walks each root (see DuplicateSanitizerWalk for what it skips, with the
// preference `excludeFromDuplicatesSearch`) and groups the files it found by size and then by
// the SHA-256 digest of their content (see DuplicateSanitizerSearch).
//
// The purge moves the chosen files to the Trash or deletes them as `shouldMoveDeletedToTrash`
// says, repairs the Photos libraries that lost photos, one library at a time around the removal
// of its own (a photo of a library that would not be repaired stays, see PhotosLibraryRepair),
// and asks a connected user agent to update the iTunes
// library after tracks or movies went. It removes only members of the sets
// it is handed as `found`: a key that names anything else is logged and left alone. Each file
// is checked again right before it goes: it must still be a regular file, and the folder that
// holds it is reached without passing through a link another user could have made.
class DuplicateSanitizer final : public Sanitizer {
public:
  using Sanitizer::purge;
  using Sanitizer::Sanitizer;

  // Every file the search would compare: total and path -> size. Without roots (0, nothing),
  // logging nothing and reading no preferences. With scanBounds, the files the walk collects
  // are bounded, and so are the members the sets keep in dups(); what is left out is logged.
  Findings<SizeDictionary> scan() override;
  // The sets of at least two files with identical content, and the sum of the sizes of all
  // their members. A cancelled work item gives (0, no sets).
  Findings<DuplicateList> dups(const WorkItemPointer& dispatchWorkItem) override;
  // Removes the members of `found` that `what` names (keys: file URL strings, or plain
  // absolute paths); gives the bytes freed and the sets that lost a member (one per set name).
  // Without preferences nothing is removed; with `found` of another kind nothing either. The
  // work item is consulted only while a copy's content is read: once it is cancelled, a copy
  // that takes more than one block to read stays, and the next keys go on as before.
  PurgeResult purge(const SizeDictionary& what, const Found& found,
                    const WorkItemPointer& dispatchWorkItem) override;

private:
  // The walk of every root that exists, recording files while `collected` admits them.
  DuplicateSanitizerWalk walk(ScanAllowance* collected) const;
  // Logs what the bounds left out, if anything.
  void logLeftOut(const ScanAllowance& collected, const ScanAllowance* kept) const;
};

} // namespace lmr
