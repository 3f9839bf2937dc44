#pragma once

#include "platform/Processes.h"

#include <sys/types.h>

#include <system_error>
#include <type_traits>

namespace lmr::platform {

enum class PhotosApplicationErrc {
  applicationNotFound = 1, // the host has no Photos application to start
};
const std::error_category& photosApplicationCategory();
std::error_code make_error_code(PhotosApplicationErrc code);

} // namespace lmr::platform

template <>
struct std::is_error_code_enum<lmr::platform::PhotosApplicationErrc> : std::true_type {};

namespace lmr::platform {

// The system's Photos application, which the Photos library repair stops before it edits a
// library's databases and starts again afterwards.
class PhotosApplication {
public:
  virtual ~PhotosApplication() = default;

  // Whether a process whose command line contains "Photos.app" is running (also processes
  // started from inside that bundle). Command lines that contain "grep" are not counted.
  virtual bool isRunning() const = 0;

  // Force-quits Photos for one user: SIGKILL to the processes of `owner` named exactly
  // "Photos", never to anyone else's.
  virtual SignalOutcome forceQuit(uid_t owner) const = 0;

  // Starts Photos again for `owner`.
  virtual std::error_code reopen(uid_t owner) const = 0;
};

} // namespace lmr::platform
