#include "sanitizers/UserAgentManger.h"

#include <utility>

namespace lmr {

UserAgentManger& UserAgentManger::shared() {
  static UserAgentManger manager;
  return manager;
}

std::shared_ptr<UserAgent> UserAgentManger::userAgent() const {
  std::lock_guard lock(mutex_);
  return userAgent_;
}

void UserAgentManger::setUserAgent(std::shared_ptr<UserAgent> agent) {
  std::lock_guard lock(mutex_);
  userAgent_ = std::move(agent);
}

} // namespace lmr
