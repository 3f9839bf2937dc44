/*
 * Waits the given duration by putting the calling thread to sleep for all of it.
 */
#pragma once

#include "platform/Delay.h"

#include <thread>

namespace lmr::platform {

class LinuxDelay final : public Delay {
public:
  void wait(std::chrono::nanoseconds duration) const override {
    std::this_thread::sleep_for(duration);
  }
};

} // namespace lmr::platform
