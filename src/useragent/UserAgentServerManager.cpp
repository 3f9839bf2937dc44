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
  const platform::AgentConnection* identity = connection.get();
  connection->setInvalidationHandler([self = shared_from_this(), identity] {
    QLog("invalidation Handler");
    self->seams_.mainQueue->async([self, identity] { self->connectionDidEnd(identity); });
  });
  connection->setInterruptionHandler([self = shared_from_this(), identity] {
    QLog("interruption Handler");
    self->seams_.mainQueue->async([self, identity] { self->connectionDidEnd(identity); });
  });
  connection_ = connection;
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
  std::exchange(connection_, nullptr)->invalidate();
  if (!retryTimer_) {
    retryTimer_ = Timer::scheduledTimer(seams_.clock, retryInterval, seams_.mainQueue,
                                        [self = shared_from_this()] {
                                          if (self->retryTimer_) {
                                            self->retryTimerDidFire(*self->retryTimer_);
                                          }
                                        });
  }
}

void UserAgentServerManager::retryTimerDidFire(Timer& timer) {
  timer.invalidate();
  retryTimer_ = nullptr;
  setup();
}

} // namespace lmr::useragent
