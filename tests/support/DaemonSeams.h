#pragma once

#include "support/FakeSearchPaths.h"
#include "support/ScopedPlatform.h"
#include "support/TempDir.h"

#include <memory>

namespace lmr::test {

// Makes the process the daemon (root, home var/root, named "LMRd") with its Application Support,
// where its log file lies, inside `root`: a LogCapture on `root` then reads the daemon's log.
// Returns the search paths, to which a test may add others.
std::shared_ptr<FakeSearchPaths> actAsTheDaemonIn(ScopedPlatform& platform, const TempDir& root);

} // namespace lmr::test
