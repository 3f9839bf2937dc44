/*
 * Connects the user agent to the daemon's service and keeps it connected. setup() opens the
 * connection, exports the agent's implementation on it and installs two end handlers that post
 * connectionDidEnd to the main queue. When the stored connection ends, resetConnection() drops it
 * and schedules one retry timer. The timer's action clears the timer and calls setup() again, so a
 * failed attempt starts a fresh 5 s wait.
 */
#include "useragent/UserAgentServerManager.h"

#include "foundation/QLog.h"
#include "useragent/UserAgentImpl.h"
#include "useragent/UserAgentProtocols.h"

#include <utility>

namespace lmr::useragent {

namespace {

// The daemon's end as the agent calls it.
class UserAgentClientProxy final : public UserAgentClient {
public:
  explicit UserAgentClientProxy(std::shared_ptr<platform::AgentConnection> connection)
      : connection_(std::move(connection)) {}
  void setupConnection() override { connection_->send("setupConnection"); }

private:
  std::shared_ptr<platform::AgentConnection> connection_;
};

} // namespace

std::shared_ptr<UserAgentServerManager> UserAgentServerManager::make(Seams seams) {
  return std::shared_ptr<UserAgentServerManager>(new UserAgentServerManager(std::move(seams)));
}

void UserAgentServerManager::setup() {
  auto connection = seams_.agentLink->connectToService(kUserAgentClientServiceName);
  connection->setExportedObject(std::make_shared<UserAgentImpl>());
  // Kept only to compare against connection_, never dereferenced, so the handlers do not keep the
  // connection alive through their captures.
  const platform::AgentConnection* identity = connection.get();
  // The connection keeps its handlers and the manager keeps the connection: the handlers hold
  // the manager weakly, so that neither keeps the other alive.
  const std::weak_ptr<UserAgentServerManager> weakSelf = weak_from_this();
  connection->setInvalidationHandler([weakSelf, identity] {
    QLog("invalidation Handler");
    if (const auto self = weakSelf.lock()) {
      self->seams_.mainQueue->async([self, identity] { self->connectionDidEnd(identity); });
    }
  });
  connection->setInterruptionHandler([weakSelf, identity] {
    QLog("interruption Handler");
    if (const auto self = weakSelf.lock()) {
      self->seams_.mainQueue->async([self, identity] { self->connectionDidEnd(identity); });
    }
  });
  connection_ = connection;
  // The handlers are installed and connection_ is stored before resuming, so an immediate failure
  // finds a matching stored connection and leads to a retry.
  connection->resume();
  // The first message is what makes the daemon keep the agent's end.
  UserAgentClientProxy(connection).setupConnection();
}

void UserAgentServerManager::connectionDidEnd(const platform::AgentConnection* ended) {
  if (connection_.get() == ended) {
    resetConnection();
  }
}

void UserAgentServerManager::resetConnection() {
  if (!connection_) {
    return;
  }
  // The field is cleared before invalidate(), so a handler this call triggers compares its
  // connection against null, does nothing, and cannot start a second reset.
  std::exchange(connection_, nullptr)->invalidate();
  // While a retry is pending, further losses schedule nothing, so at most one timer exists at a
  // time.
  if (!retryTimer_) {
    retryTimer_ = Timer::scheduledTimer(seams_.clock, retryInterval, seams_.mainQueue,
                                        [weakSelf = weak_from_this()] {
                                          const auto self = weakSelf.lock();
                                          // The timer is reached through the field, so a firing
                                          // after the field was cleared does nothing.
                                          if (self && self->retryTimer_) {
                                            self->retryTimerDidFire(*self->retryTimer_);
                                          }
                                        });
  }
}

void UserAgentServerManager::retryTimerDidFire(Timer& timer) {
  timer.invalidate();
  // Clearing the field before setup() lets a failure of this very attempt start a new timer: if
  // the daemon is down, setup fails, the invalidation resets, and the next try comes 5 s later.
  retryTimer_ = nullptr;
  setup();
}

} // namespace lmr::useragent
