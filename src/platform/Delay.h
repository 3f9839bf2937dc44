#pragma once

#include <chrono>

namespace lmr::platform {

// Waiting out a fixed time on the calling thread. Tests replace it so that a wait the code
// must make (the pause before the Photos library database is opened) is recorded, not slept.
class Delay {
public:
  virtual ~Delay() = default;
  virtual void wait(std::chrono::nanoseconds duration) const = 0;
};

} // namespace lmr::platform
