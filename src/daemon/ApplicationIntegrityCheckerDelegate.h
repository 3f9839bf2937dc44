#pragma once

#include "platform/URL.h"

namespace lmr {

class ApplicationIntegrityChecker;

// Told where the watched application bundle went.
class ApplicationIntegrityCheckerDelegate {
public:
  virtual ~ApplicationIntegrityCheckerDelegate() = default;
  virtual void checker(ApplicationIntegrityChecker& checker, const URL& didObserveMoveTo) = 0;
};

} // namespace lmr
