#pragma once

#include <cstddef>
#include <functional>

namespace lmr {

// Runs body(index) once for every index below `count`, spread over at most as many threads as
// the host has cores (the calling thread is one of them), taking indices in increasing order;
// returns when every call has returned. `body` must not throw and must be safe to run on
// several threads at once. Every thread logs for the caller's uid (UidLogScope).
void parallelForEach(std::size_t count, const std::function<void(std::size_t)>& body);

} // namespace lmr
