#pragma once

// The agent's own copy of the link's vocabulary: the daemon declares the same service name and
// the same two one-way methods.
namespace lmr::useragent {

inline constexpr const char* kUserAgentClientServiceName = "com.northwick.lmr.UserAgentClient";

// What the daemon may ask of the agent.
class UserAgent {
public:
  virtual ~UserAgent() = default;
  virtual void updateITunesLibrary() = 0;
};

// What the agent asks of the daemon.
class UserAgentClient {
public:
  virtual ~UserAgentClient() = default;
  virtual void setupConnection() = 0;
};

} // namespace lmr::useragent
