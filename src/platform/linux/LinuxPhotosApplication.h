#pragma once

#include "platform/PhotosApplication.h"

#include <memory>

namespace lmr::platform {

// Linux has no Photos application. The questions are still answered from the real process
// table, so the answer is honest: not running unless something that calls itself Photos.app
// runs; force-quitting signals only processes named "Photos" that belong to the owner; and
// reopening reports that there is no application to start.
class LinuxPhotosApplication final : public PhotosApplication {
public:
  explicit LinuxPhotosApplication(std::shared_ptr<const Processes> processes)
      : processes_(std::move(processes)) {}

  bool isRunning() const override;
  SignalOutcome forceQuit(uid_t owner) const override;
  std::error_code reopen(uid_t owner) const override;

private:
  std::shared_ptr<const Processes> processes_;
};

} // namespace lmr::platform
