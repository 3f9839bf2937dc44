#pragma once

#include "platform/UnixSocket.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lmr::platform {

// The object one end of an agent link serves: the other end calls its methods by name. Every
// method takes no argument and gives no result.
class ExportedObject {
public:
  virtual ~ExportedObject() = default;
  // Runs the method of that name; false when the object has none.
  virtual bool perform(std::string_view selector) = 0;
};

// One connection between the daemon and a user agent, carrying one-way messages both ways. The
// handlers and the exported object's methods run on the connection's own queue, one at a time.
// Set everything before resume().
class AgentConnection {
public:
  using Handler = std::function<void()>;

  virtual ~AgentConnection() = default;

  virtual void setExportedObject(std::shared_ptr<ExportedObject> object) = 0;
  // Runs once, when the connection ends for good: it could not be made, the other end went
  // (on the listening side), a message broke the rules, or invalidate() was called.
  virtual void setInvalidationHandler(Handler handler) = 0;
  // Runs when a live connection that this end made is lost (the serving end went); the
  // connection is then of no more use and its owner invalidates it.
  virtual void setInterruptionHandler(Handler handler) = 0;

  // Makes the connection (on the connecting side) and starts delivering messages. Returns at
  // once: a failure comes as the invalidation.
  virtual void resume() = 0;
  // Ends the connection; its invalidation handler runs, once, unless it ran before.
  virtual void invalidate() = 0;
  // Sends a message to the other end's exported object and returns at once: it never waits
  // for the other end. A message that cannot be sent at once is dropped and the connection
  // ended.
  virtual void send(std::string_view selector) = 0;

  // The other end as the kernel saw it; none on the connecting side before resume().
  virtual std::optional<PeerCredentials> peerCredentials() const = 0;
  // Why the connection ended, when it ended through a failure rather than an orderly close.
  virtual std::optional<std::string> failure() const = 0;
};

// Waits for the connections of agents to a service and offers each to its delegate.
class AgentListener {
public:
  // Whether to keep the new connection; a connection refused is closed without running any of
  // its handlers. Runs on the listener's queue.
  using Delegate = std::function<bool(const std::shared_ptr<AgentConnection>&)>;

  // Most connections a listener keeps open at once, the one offered included; further ones are
  // closed at once. A connection holds its place until it ends, however it ends.
  static constexpr std::size_t maxConnections = 4;

  virtual ~AgentListener() = default;
  virtual void setDelegate(Delegate delegate) = 0;
  // Starts accepting connections.
  virtual void resume() = 0;
  // Stops accepting and withdraws the service, so that no agent finds a dead one: at a clean
  // exit of the daemon.
  virtual void invalidate() = 0;
};

// The link between the root daemon and the agents of the users: named services that the daemon
// publishes among the system's privileged services, and that agents connect to.
class AgentLink {
public:
  virtual ~AgentLink() = default;
  // A listener for the service, not yet resumed; the error says why it could not be made.
  virtual std::expected<std::shared_ptr<AgentListener>, std::string>
  listen(std::string_view serviceName) = 0;
  // A connection to the privileged service of that name, made by its resume().
  virtual std::shared_ptr<AgentConnection> connectToService(std::string_view serviceName) = 0;
};

} // namespace lmr::platform
