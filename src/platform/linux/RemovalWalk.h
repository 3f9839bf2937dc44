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

// Removes everything inside the open folder `folder`, staying on `device`, but for the special
// files that `special` keeps and the folders on the way to them. Records the first failure in
// `firstError`; gives how many special files stayed.
//
// However deep the tree, one folder is held open at a time, and what is left to do at each level
// is kept on a stack of its own (the listings of the folders on the way, so memory follows what
// the tree holds). A folder below is opened relative to the one held, without following it, and
// entered only while it is the folder examined; the way back up is "..", entered only while it is
// the very folder the emptying came down from. When it is not (a folder on the way was moved
// meanwhile), the emptying stops there, removes nothing more and fails with
// FileSystemErrc::notWhatWasFound. Each folder is read kEmptyingPasses times at most, whatever its
// owner does meanwhile; what a read found to stay is passed over in the next ones without another
// look.
std::uint64_t emptyFolder(UniqueFd folder, dev_t device, SpecialFiles special,
                          std::error_code& firstError);

} // namespace lmr::platform
