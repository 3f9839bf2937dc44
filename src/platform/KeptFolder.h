#pragma once

#include "platform/UniqueFd.h"

#include <string>

namespace lmr::platform {

// The folder of the last found file read with it, kept open so that the next read of a file in
// the same folder reaches it without resolving the folder again: a thread that reads many files
// of a few folders in turn keeps one for as long as it reads, and closes the folder by dropping
// it. The reads fill it; it is never shared between threads.
struct KeptFolder {
  std::string path;         // the folder as the reads named it
  std::string resolvedPath; // where safe resolution found it
  UniqueFd folder;
};

} // namespace lmr::platform
