#pragma once

#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <cstdint>
#include <system_error>

namespace lmr::platform {

// Whether a removal takes sockets, FIFOs and device nodes along (see
// FoundRemoval::deleteKeepingSpecialFiles).
enum class SpecialFiles { remove, keep };

bool isSpecialFile(mode_t mode);

// How many times the emptying reads one folder: a read after the first catches what the
// folder's owner changed while it was emptied; past the last, what it keeps adding stays.
inline constexpr int kEmptyingPasses = 3;

// What emptying a folder left and took: how many special files stayed, and the logical size
// (st_size) of the regular files that went.
struct EmptiedFolder {
  std::uint64_t keptSpecialFiles = 0;
  std::uint64_t removedBytes = 0;
};

// Removes everything inside the open folder `folder`, staying on `device`, but for the special
// files that `special` keeps and the folders on the way to them. Records the first failure in
// `firstError`; what went before a failure is counted all the same.
//
// However deep and wide the tree, one folder is held open at a time, and what the emptying keeps
// per level is its way back (the folder's identity, its name in the folder above, a position in
// that folder's listing) and the folders below it that stay: a listing is read again where the
// emptying comes back to it, never held, so memory follows the depth and the names on the way,
// not what each folder holds. A folder below is opened relative to the one held, without
// following it, and entered only while it is the folder examined; the way back up is "..",
// entered only while it is the very folder the emptying came down from. When it is not (a folder
// on the way was moved meanwhile), the emptying stops there, removes nothing more and fails with
// FileSystemErrc::notWhatWasFound. Each folder is read kEmptyingPasses times at most, each read
// taking at most as many entries as the folder held when it began, whatever its owner does
// meanwhile; the special files a read found to stay are passed over in the next ones without
// another look while no folder below was entered, and the folders that stay always are.
EmptiedFolder emptyFolder(UniqueFd folder, dev_t device, SpecialFiles special,
                          std::error_code& firstError);

} // namespace lmr::platform
