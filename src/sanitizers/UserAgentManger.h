#pragma once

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
  // The least time between two iTunes library updates the purges ask for: each one runs a
  // program in the agent user's session.
  static constexpr std::chrono::seconds iTunesUpdateInterval{5};

  // What the daemon serves on each agent connection.
  class UserAgentClientImp final : public UserAgentClient, public platform::ExportedObject {
  public:
    void setupConnection() override;
    bool perform(std::string_view selector) override;
  };

  static UserAgentManger& shared();

  // The process uses shared(); tests make their own.
  UserAgentManger() = default;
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
  // `agentUid`: the user whose session the agent runs in.
  void setUserAgent(std::shared_ptr<UserAgent> agent, uid_t agentUid);
  // After a purge for `purgeUser` removed tracks or movies: asks the agent to update the iTunes
  // library when it runs for that very user (another user's purge changed nothing of the agent
  // user's library), and no other update was asked within iTunesUpdateInterval on the Clock
  // seam's monotonic line, so that a burst of purges makes one update. Gives whether it asked.
  bool updateITunesLibraryAfterPurgeFor(uid_t purgeUser);
  std::shared_ptr<platform::AgentConnection> connection() const;

private:
  // A kept connection and the number it got when it was accepted. Connections are told apart by
  // their numbers, never by their addresses, which a later connection may reuse.
  struct NumberedConnection {
    std::uint64_t number = 0;
    std::shared_ptr<platform::AgentConnection> connection;
  };

  bool isAllowedPeer(uid_t uid) const;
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
  std::shared_ptr<platform::AgentListener> listener_;
  // Once the listener is withdrawn (the daemon ends), none is made again.
  bool listenerInvalidated_ = false;
};

} // namespace lmr
