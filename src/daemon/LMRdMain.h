#pragma once

#include <string>
#include <vector>

namespace lmr {

// The daemon from its command line to the server's run: `arguments` are the process's, the
// program path first. Returns only when the daemon does not run: 0 after an argument (which is
// logged), non-zero when another daemon serves the same root (DaemonLock) or the server could
// not be built. Otherwise the calling thread is parked in the server for the life of the
// process.
int LMRdMain(const std::vector<std::string>& arguments);

} // namespace lmr
