#pragma once

#include "platform/Delay.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace lmr::test {

// A delay that returns at once and records each wait with the label of the dispatch queue it
// was made on ("" off any queue).
class FakeDelay final : public platform::Delay {
public:
  struct Wait {
    std::chrono::nanoseconds duration;
    std::string queueLabel;
  };

  std::vector<Wait> waits() const;
  void wait(std::chrono::nanoseconds duration) const override;

private:
  mutable std::mutex mutex_;
  mutable std::vector<Wait> waits_;
};

} // namespace lmr::test
