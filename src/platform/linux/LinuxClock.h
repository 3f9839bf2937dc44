#pragma once

#include "platform/Clock.h"

namespace lmr::platform {

// The system clock for dates and the steady clock for timers.
class LinuxClock final : public Clock {
public:
  WallTime now() const override;
  Uptime uptime() const override;
  std::unique_ptr<Sleeper> makeSleeper() const override;
};

} // namespace lmr::platform
