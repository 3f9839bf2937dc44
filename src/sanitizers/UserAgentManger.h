#pragma once

#include "sanitizers/UserAgent.h"

#include <memory>
#include <mutex>

namespace lmr {

// The daemon's link to the per-user agent: the proxy of the most recently accepted agent
// connection, or none while no agent is connected. The link's transport stores a new proxy when
// it accepts a connection (replacing an older one) and clears it when that connection goes.
class UserAgentManger {
public:
  static UserAgentManger& shared();

  UserAgentManger(const UserAgentManger&) = delete;
  UserAgentManger& operator=(const UserAgentManger&) = delete;

  // Read once by a caller, which then sends through it if present.
  std::shared_ptr<UserAgent> userAgent() const;
  void setUserAgent(std::shared_ptr<UserAgent> agent);

private:
  UserAgentManger() = default;

  mutable std::mutex mutex_;
  std::shared_ptr<UserAgent> userAgent_;
};

} // namespace lmr
