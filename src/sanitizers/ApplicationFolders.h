#pragma once

#include "platform/URL.h"

#include <string>
#include <vector>

namespace lmr {

// The folders applications are installed in: the local domain's, then the user's.
std::vector<URL> applicationFolders(const std::string& userName);

} // namespace lmr
