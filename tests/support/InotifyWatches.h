#pragma once

#include <sys/types.h>

#include <string>

namespace lmr::test {

// Whether an inotify watch of process `pid` is on the very item at `path` now, as the kernel
// lists each inotify descriptor's watches: a file watch has taken the item up.
bool inotifyWatches(pid_t pid, const std::string& path);

} // namespace lmr::test
