#pragma once

#include "daemon/ApplicationIntegrityCheckerDelegate.h"
#include "platform/URL.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace lmr {

namespace dispatch {
class Queue;
}
namespace platform {
class FileWatch;
}

// Presents the application bundle: while started, each move of the bundle is logged and
// passed to the delegate on the checker's own serial queue, one at a time. The checker keeps
// the URL it was made with whatever moves; it holds its delegate without owning it, so the
// delegate must outlive it (or stop it first).
class ApplicationIntegrityChecker
    : public std::enable_shared_from_this<ApplicationIntegrityChecker> {
public:
  static std::shared_ptr<ApplicationIntegrityChecker>
  make(URL applicationURL, ApplicationIntegrityCheckerDelegate& delegate);
  ~ApplicationIntegrityChecker();
  ApplicationIntegrityChecker(const ApplicationIntegrityChecker&) = delete;
  ApplicationIntegrityChecker& operator=(const ApplicationIntegrityChecker&) = delete;

  // Starts and ends the watch of the bundle through the platform's file watcher.
  void start();
  void stop();

  const URL& presentedItemURL() const { return applicationURL_; }
  bool running() const { return running_; }
  // The queue the moves are delivered on, made on first request.
  std::shared_ptr<dispatch::Queue> presentedItemOperationQueue();
  // A move of the bundle to `newURL`.
  void presentedItemDidMove(const URL& newURL);

private:
  ApplicationIntegrityChecker(URL applicationURL, ApplicationIntegrityCheckerDelegate& delegate);

  const URL applicationURL_;
  std::atomic<bool> running_{false};
  ApplicationIntegrityCheckerDelegate* delegate_;
  std::mutex mutex_;
  std::shared_ptr<dispatch::Queue> presentedItemOperationQueue_;
  std::unique_ptr<platform::FileWatch> watch_;
};

} // namespace lmr
