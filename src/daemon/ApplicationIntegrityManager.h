#pragma once

#include "daemon/ApplicationIntegrityChecker.h"
#include "daemon/ApplicationIntegrityCheckerDelegate.h"

#include <memory>
#include <mutex>

namespace lmr {

// Watches the main application bundle, "/Applications/LMR.app", and uninstalls the product
// when the bundle is moved into a Trash. One manager lives for the whole process.
class ApplicationIntegrityManager final : public ApplicationIntegrityCheckerDelegate {
public:
  ApplicationIntegrityManager() = default;
  ~ApplicationIntegrityManager() override;
  ApplicationIntegrityManager(const ApplicationIntegrityManager&) = delete;
  ApplicationIntegrityManager& operator=(const ApplicationIntegrityManager&) = delete;

  void start();
  void stop();

  void checker(ApplicationIntegrityChecker& checker, const URL& didObserveMoveTo) override;

  // Whether a location lies in a Trash: one of its components, below the file-system root,
  // is exactly ".Trash".
  static bool isInTrash(const URL& location);

private:
  ApplicationIntegrityChecker& integrityChecker();

  std::mutex mutex_;
  std::shared_ptr<ApplicationIntegrityChecker> integrityChecker_;
};

} // namespace lmr
