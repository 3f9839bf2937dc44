/*
 * Watches the application bundle for moves and reports each new location to the delegate on one
 * serial queue. start() has the platform file watcher call back with the new URL, and each
 * callback posts a block to the lazily made queue. There, if the checker still exists and is
 * running, it logs the move and calls its delegate. mutex_ guards the queue and the watch handle,
 * and running_ is atomic because the queued blocks read it.
 */
#include "daemon/ApplicationIntegrityChecker.h"

#include "dispatch/Queue.h"
#include "foundation/QLog.h"
#include "platform/FileWatcher.h"
#include "platform/Platform.h"

namespace lmr {

std::shared_ptr<ApplicationIntegrityChecker>
ApplicationIntegrityChecker::make(URL applicationURL,
                                  ApplicationIntegrityCheckerDelegate& delegate) {
  // The constructor is private, so make_shared cannot reach it. Every checker is therefore owned
  // by a shared_ptr, which weak_from_this in start() needs.
  return std::shared_ptr<ApplicationIntegrityChecker>(
      new ApplicationIntegrityChecker(std::move(applicationURL), delegate));
}

ApplicationIntegrityChecker::ApplicationIntegrityChecker(
    URL applicationURL, ApplicationIntegrityCheckerDelegate& delegate)
    : applicationURL_(std::move(applicationURL)), delegate_(&delegate) {}

ApplicationIntegrityChecker::~ApplicationIntegrityChecker() = default;

std::shared_ptr<dispatch::Queue> ApplicationIntegrityChecker::presentedItemOperationQueue() {
  std::lock_guard lock(mutex_);
  if (!presentedItemOperationQueue_) {
    presentedItemOperationQueue_ =
        dispatch::Queue::serial("com.northwick.lmr.ApplicationIntegrityChecker.presentedItemQueue");
  }
  return presentedItemOperationQueue_;
}

void ApplicationIntegrityChecker::start() {
  const auto queue = presentedItemOperationQueue();
  const std::weak_ptr<ApplicationIntegrityChecker> weakSelf = weak_from_this();
  auto watch = platform::Platform::current().fileWatcher->watchMoves(
      applicationURL_, [queue, weakSelf](const URL& newURL) {
        queue->async([weakSelf, newURL] {
          // The block holds only a weak reference, so a destroyed checker is skipped, and a
          // stopped one drops moves that are still queued.
          if (const auto self = weakSelf.lock(); self && self->running()) {
            self->presentedItemDidMove(newURL);
          }
        });
      });
  if (!watch) {
    QLog("Application watch of %@ failed: %@", applicationURL_.path(), watch.error().message());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    watch_ = std::move(*watch);
  }
  running_ = true;
}

void ApplicationIntegrityChecker::stop() {
  running_ = false;
  std::unique_ptr<platform::FileWatch> watch;
  {
    std::lock_guard lock(mutex_);
    // The watch leaves watch_ under the lock but is destroyed only on return, after the lock is
    // released.
    watch = std::move(watch_);
  }
}

void ApplicationIntegrityChecker::presentedItemDidMove(const URL& newURL) {
  QLog("presented applicationItem:" + applicationURL_.absoluteString() +
       " didMove: " + newURL.absoluteString());
  delegate_->checker(*this, newURL);
}

} // namespace lmr
