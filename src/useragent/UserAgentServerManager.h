#pragma once

#include "dispatch/Queue.h"
#include "foundation/Timer.h"
#include "platform/AgentLink.h"
#include "platform/Clock.h"

#include <chrono>
#include <memory>

namespace lmr::useragent {

// The agent's connection to the daemon: made at start, and made again 5 s after it is lost
// (and every 5 s while that fails). Its two fields belong to the main queue: setup(), the
// timer's action and resetConnection() run there, and the connection's handlers hand their work
// to it.
class UserAgentServerManager : public std::enable_shared_from_this<UserAgentServerManager> {
public:
  struct Seams {
    std::shared_ptr<platform::AgentLink> agentLink;
    std::shared_ptr<platform::Clock> clock;
    // The queue of the main thread's run loop.
    std::shared_ptr<dispatch::Queue> mainQueue;
  };

  static constexpr std::chrono::duration<double> retryInterval{5.0};

  static std::shared_ptr<UserAgentServerManager> make(Seams seams);

  // Opens a new connection to the daemon and introduces the agent on it.
  void setup();
  // The retry timer's action.
  void retryTimerDidFire(Timer& timer);
  // Drops the connection and, unless one is pending, starts the retry timer.
  void resetConnection();

  bool hasConnection() const { return connection_ != nullptr; }
  bool hasRetryTimer() const { return retryTimer_ != nullptr; }

private:
  explicit UserAgentServerManager(Seams seams) : seams_(std::move(seams)) {}

  // The work of both handlers, on the main queue: only the connection still stored is reset,
  // so that a late handler of an older connection leaves a newer one alone.
  void connectionDidEnd(const platform::AgentConnection* ended);

  const Seams seams_;
  std::shared_ptr<platform::AgentConnection> connection_;
  std::shared_ptr<Timer> retryTimer_;
};

} // namespace lmr::useragent
