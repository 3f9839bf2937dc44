#pragma once

#include "platform/PhotosApplication.h"

#include <mutex>
#include <string>
#include <vector>

namespace lmr::test {

// A Photos application that is running or not as the test says, and records what it was asked
// to do ("forceQuit <uid>", "reopen <uid>") in call order.
class FakePhotosApplication final : public platform::PhotosApplication {
public:
  void setRunning(bool running);
  void failReopen(std::error_code error);
  std::vector<std::string> calls() const;

  bool isRunning() const override;
  platform::SignalOutcome forceQuit(uid_t owner) const override;
  std::error_code reopen(uid_t owner) const override;

private:
  mutable std::mutex mutex_;
  bool running_ = false;
  std::error_code reopenError_;
  mutable std::vector<std::string> calls_;
};

} // namespace lmr::test
