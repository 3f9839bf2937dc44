#pragma once

#include "support/ProtocolClient.h"

#include <sys/types.h>

#include <string>

namespace lmr::test {

// A client of the daemon's socket whose peer is another uid: a child process drops to `uid` and
// `gid` (no supplementary groups), connects, hands the connected socket back and ends, so the
// kernel reports that uid to the daemon while this process does the talking. Needs root;
// connected() is false when the child could not connect.
ProtocolClient connectAsUid(const std::string& socketPath, uid_t uid, gid_t gid);

} // namespace lmr::test
