#pragma once

namespace lmr {

// The service on which the daemon waits for the per-user agent.
inline constexpr const char* kUserAgentClientServiceName = "com.northwick.lmr.UserAgentClient";

// What the per-user agent may ask of the daemon. One-way, like UserAgent.
class UserAgentClient {
public:
  virtual ~UserAgentClient() = default;
  // The agent's first message on a new connection.
  virtual void setupConnection() = 0;
};

} // namespace lmr
