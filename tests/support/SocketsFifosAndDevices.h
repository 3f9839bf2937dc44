#pragma once

#include "platform/UniqueFd.h"

#include <string>

namespace lmr::test {

// The special files a program leaves in a shared folder, made for real at a host path whose
// folder exists. Each fails the test when it cannot be made.

// A Unix stream socket bound at `path` and listening while the descriptor is held, as an X
// server's or a tmux session's is.
platform::UniqueFd listeningSocketAt(const std::string& path);
void makeFifo(const std::string& path);
// A character and a block device node named `name` + "-char" and `name` + "-block" (the memory
// device's numbers, never opened). Only root may make them: false, with nothing made, for
// another user.
bool makeDeviceNodes(const std::string& name);

} // namespace lmr::test
