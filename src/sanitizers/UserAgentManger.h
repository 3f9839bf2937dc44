#pragma once

#include "dispatch/Queue.h"
#include "foundation/Timer.h"
#include "platform/AgentLink.h"
#include "platform/Clock.h"
#include "sanitizers/UserAgent.h"
#include "sanitizers/UserAgentClient.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace lmr {

// The daemon's link to the per-user agent: the listener for agents, the most recently accepted
// agent connection and its proxy, or none while no agent is connected. A later connection
// replaces an earlier one; a connection that ends clears the fields only while it is the one
// stored. Replaced connections stay open (their agents may still be running) but hold places of
// the listener, so past maxReplacedConnections the oldest is closed: the next agent always finds
// a place.
class UserAgentManger {
public:
  // Replaced connections kept open: with the one stored, they leave the listener a place for
  // the next agent.
  static constexpr std::size_t maxReplacedConnections = platform::AgentListener::maxConnections - 2;
  // The least time between two iTunes library updates sent to the agent: each one runs a
  // program in the agent user's session. An update asked sooner waits for the interval's end.
  static constexpr std::chrono::seconds iTunesUpdateInterval{5};

  // What the daemon serves on each agent connection.
  class UserAgentClientImp final : public UserAgentClient, public platform::ExportedObject {
  public:
    void setupConnection() override;
    bool perform(std::string_view selector) override;
  };

  static UserAgentManger& shared();

  // The process uses shared(); tests make their own.
  UserAgentManger();
  // Sends an update whose interval has ended (its timer fired), drops one still waiting.
  ~UserAgentManger();
  UserAgentManger(const UserAgentManger&) = delete;
  UserAgentManger& operator=(const UserAgentManger&) = delete;

  // Listens for agents on kUserAgentClientServiceName through the platform's agent link, with
  // this manager as the listener's delegate, and keeps the listener for the life of the
  // manager. A failure is logged and leaves no listener.
  void createListener();
  // Stops the listener and withdraws its service, at a clean exit of the daemon.
  void invalidateListener();

  // The listener's delegate: keeps a connection of root or of the user at the console (the
  // connection and its proxy replace the ones stored), refuses any other.
  bool shouldAcceptNewConnection(const std::shared_ptr<platform::AgentConnection>& connection);

  // Read once by a caller, which then sends through it if present.
  std::shared_ptr<UserAgent> userAgent() const;
  // `agentUid`: the user whose session the agent runs in. Stored as an accepted connection's
  // proxy is; none (a null agent) drops an update that waits, as an agent that went does.
  void setUserAgent(std::shared_ptr<UserAgent> agent, uid_t agentUid);
  // After a purge removed tracks or movies: asks the connected agent to update the iTunes
  // library. `untrustedPeer`, the uid of the unprivileged peer whose purge it was: its purge
  // asks only an agent of that very uid (it changed nothing of another user's library, and may
  // not make another user's session run anything); none for a trusted peer's purge, which asks
  // whichever agent is connected. An update asked within iTunesUpdateInterval of the last one
  // sent (on the Clock seam's monotonic line) is sent when the interval ends, to the agent then
  // connected if the purges that asked may ask it; asks meanwhile join it, so a burst makes one
  // update more, and none is lost. Gives whether the agent was asked, now or for later.
  bool updateITunesLibraryAfterPurge(std::optional<uid_t> untrustedPeer);
  std::shared_ptr<platform::AgentConnection> connection() const;

private:
  // A kept connection and the number it got when it was accepted. Connections are told apart by
  // their numbers, never by their addresses, which a later connection may reuse.
  struct NumberedConnection {
    std::uint64_t number = 0;
    std::shared_ptr<platform::AgentConnection> connection;
  };

  bool isAllowedPeer(uid_t uid) const;
  // Under the lock: whether a purge of `untrustedPeer` (see updateITunesLibraryAfterPurge) may
  // ask the agent stored now.
  bool mayAskAgent(std::optional<uid_t> untrustedPeer) const;
  // Under the lock: notes the update sent now and gives the agent to send it to.
  std::shared_ptr<UserAgent> takeUpdateToSend(platform::Clock::Uptime now);
  // Under the lock, with no timer set: the timer that sends the waiting update when the
  // interval ends.
  void scheduleWaitingUpdate(platform::Clock::Uptime now);
  // Under the lock: no update waits any more.
  void dropWaitingUpdate();
  // The action of the timer set for the waiting update of that number, on iTunesUpdateQueue_.
  void sendWaitingUpdate(std::uint64_t number);
  // `connection` is the invalidated one while something still holds it.
  void connectionDidInvalidate(std::uint64_t number,
                               const std::shared_ptr<platform::AgentConnection>& connection);

  mutable std::mutex mutex_;
  std::uint64_t lastConnectionNumber_ = 0;
  std::uint64_t connectionNumber_ = 0;
  std::deque<NumberedConnection> replaced_;
  std::shared_ptr<platform::AgentConnection> connection_;
  std::shared_ptr<UserAgent> userAgent_;
  uid_t agentUid_ = 0;
  // When the agent was last asked to update the iTunes library; none since it was stored.
  std::optional<platform::Clock::Uptime> lastITunesUpdate_;
  // The update asked within the interval, to be sent when it ends: whom the purges that asked
  // for it let it go to (none inside: any agent, a trusted peer's purge among them; a uid: only
  // an agent of that uid).
  struct WaitingUpdate {
    std::optional<uid_t> onlyFor;
    // Tells the update's timer from the timers of updates dropped before it.
    std::uint64_t number = 0;
  };
  std::optional<WaitingUpdate> waitingUpdate_;
  std::uint64_t lastWaitingUpdateNumber_ = 0;
  std::shared_ptr<Timer> waitingUpdateTimer_;
  // Where the timer sends the waiting update: a queue of the link's own, so that no purge's
  // queue waits for it.
  std::shared_ptr<dispatch::Queue> iTunesUpdateQueue_;
  std::shared_ptr<platform::AgentListener> listener_;
  // Once the listener is withdrawn (the daemon ends), none is made again.
  bool listenerInvalidated_ = false;
};

} // namespace lmr
