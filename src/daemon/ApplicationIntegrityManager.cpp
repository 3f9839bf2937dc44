#include "daemon/ApplicationIntegrityManager.h"

#include "daemon/UninstallLMR.h"
#include "platform/FileSystemRoot.h"

#include <string_view>

namespace lmr {

namespace {

constexpr std::string_view kApplicationPath = "/Applications/LMR.app";
constexpr std::string_view kTrashComponent = ".Trash";

} // namespace

ApplicationIntegrityManager::~ApplicationIntegrityManager() {
  // The checker must not report to a manager that is gone: stopped, it hands no more moves over,
  // and a move it is handing over already is waited for.
  if (integrityChecker_) {
    integrityChecker_->stop();
    integrityChecker_->presentedItemOperationQueue()->sync([] {});
  }
}

ApplicationIntegrityChecker& ApplicationIntegrityManager::integrityChecker() {
  std::lock_guard lock(mutex_);
  if (!integrityChecker_) {
    integrityChecker_ = ApplicationIntegrityChecker::make(
        URL::fileURL(platform::FileSystemRoot::resolve(kApplicationPath), true), *this);
  }
  return *integrityChecker_;
}

void ApplicationIntegrityManager::start() {
  integrityChecker().start();
}

void ApplicationIntegrityManager::stop() {
  integrityChecker().stop();
}

bool ApplicationIntegrityManager::isInTrash(const URL& location) {
  std::string_view path = location.path();
  // A root that itself lies in a Trash says nothing about where the bundle went.
  if (const std::string& root = platform::FileSystemRoot::prefix();
      !root.empty() && path.starts_with(root) &&
      (path.size() == root.size() || path[root.size()] == '/')) {
    path.remove_prefix(root.size());
  }
  while (!path.empty()) {
    const auto slash = path.find('/');
    if (path.substr(0, slash) == kTrashComponent) {
      return true;
    }
    if (slash == std::string_view::npos) {
      break;
    }
    path.remove_prefix(slash + 1);
  }
  return false;
}

void ApplicationIntegrityManager::checker(ApplicationIntegrityChecker&,
                                          const URL& didObserveMoveTo) {
  if (isInTrash(didObserveMoveTo)) {
    UninstallLMR(didObserveMoveTo).run();
  }
}

} // namespace lmr
