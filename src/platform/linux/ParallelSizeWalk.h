#pragma once

#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"

#include <string>

namespace lmr::platform {

// The deep size below an open folder (`path` is its host path, used only to name unreadable
// entries). The calling thread walks alone until the tree proves large; then a bounded number
// of helper threads take independent sub-folders off a shared stack. Every folder is opened
// relative to its parent with O_NOFOLLOW, so no thread ever passes through a link.
DeepSize sizeBelowInParallel(UniqueFd folder, std::string path);

} // namespace lmr::platform
