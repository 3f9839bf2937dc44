#include "sanitizers/UserAgentManger.h"

#include "foundation/QLog.h"
#include "foundation/UidLogBudget.h"
#include "platform/Accounts.h"
#include "platform/Platform.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace lmr {

namespace {

// The agent's end as the daemon calls it: each call is one message on the connection.
class UserAgentProxy final : public UserAgent {
public:
  explicit UserAgentProxy(std::shared_ptr<platform::AgentConnection> connection)
      : connection_(std::move(connection)) {}

  void updateITunesLibrary() override { connection_->send("updateITunesLibrary"); }

private:
  std::shared_ptr<platform::AgentConnection> connection_;
};

} // namespace

void UserAgentManger::UserAgentClientImp::setupConnection() {
  QLog("setup connection with userAgent");
}

bool UserAgentManger::UserAgentClientImp::perform(std::string_view selector) {
  if (selector == "setupConnection") {
    setupConnection();
    return true;
  }
  return false;
}

UserAgentManger::UserAgentManger()
    : iTunesUpdateQueue_(
          dispatch::Queue::serial("com.northwick.lmr.UserAgentManger.iTunesUpdateQueue")) {}

UserAgentManger::~UserAgentManger() {
  // An update whose interval has ended is sent; one still waiting is not.
  iTunesUpdateQueue_->sync([] {});
  {
    std::lock_guard lock(mutex_);
    dropWaitingUpdate();
  }
  // A timer that fired meanwhile may be sending through this manager.
  iTunesUpdateQueue_->sync([] {});
}

UserAgentManger& UserAgentManger::shared() {
  // Never destroyed: the listener's thread may still offer a connection while the process ends.
  static UserAgentManger* const manager = new UserAgentManger();
  return *manager;
}

void UserAgentManger::createListener() {
  const std::shared_ptr<platform::AgentLink> link = platform::Platform::current().agentLink;
  // Made and kept under the lock: a shutdown meanwhile waits for it, and then removes its socket
  // with it, rather than find nothing to remove and leave the socket behind.
  std::lock_guard lock(mutex_);
  if (listenerInvalidated_) {
    return;
  }
  auto listener = link->listen(kUserAgentClientServiceName);
  if (!listener) {
    QLog(LogFormat("Can't listen for the user agent: %@"), listener.error());
    return;
  }
  (*listener)->setDelegate([this](const std::shared_ptr<platform::AgentConnection>& connection) {
    return shouldAcceptNewConnection(connection);
  });
  (*listener)->resume();
  listener_ = std::move(*listener);
}

void UserAgentManger::invalidateListener() {
  std::shared_ptr<platform::AgentListener> listener;
  {
    std::lock_guard lock(mutex_);
    listenerInvalidated_ = true;
    listener = std::move(listener_);
  }
  if (listener) {
    listener->invalidate();
  }
}

bool UserAgentManger::isAllowedPeer(uid_t uid) const {
  if (uid == 0) {
    return true;
  }
  const auto& accounts = platform::Platform::current().accounts;
  const std::optional<platform::Account> account = accounts->userWithID(uid);
  const std::optional<std::string> consoleUser = accounts->consoleUser();
  return account && consoleUser && *consoleUser != "loginwindow" && account->name == *consoleUser;
}

bool UserAgentManger::shouldAcceptNewConnection(
    const std::shared_ptr<platform::AgentConnection>& connection) {
  // Whoever holds the connection receives the daemon's messages, so only root and the user at
  // the console may be the agent.
  const std::optional<platform::PeerCredentials> peer = connection->peerCredentials();
  if (!peer || !isAllowedPeer(peer->uid)) {
    // A stranger's connect loop is said within its uid's share of the log.
    if (!peer || uidMayLog(peer->uid, 0)) {
      QLog(LogFormat("UserAgentClient connection refused: uid %@ is neither root nor the "
                     "console user"),
           peer ? std::to_string(peer->uid) : std::string("unknown"));
    }
    return false;
  }
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++lastConnectionNumber_;
  }
  connection->setExportedObject(std::make_shared<UserAgentClientImp>());
  connection->setInvalidationHandler([this, number, weak = std::weak_ptr(connection)] {
    connectionDidInvalidate(number, weak.lock());
  });
  connection->setInterruptionHandler([] { QLog("interruption Handler"); });
  std::vector<std::shared_ptr<platform::AgentConnection>> oldest;
  {
    // Stored before the connection runs, so that its end, however soon, finds it stored.
    std::lock_guard lock(mutex_);
    if (connection_) {
      replaced_.push_back({connectionNumber_, std::move(connection_)});
    }
    while (replaced_.size() > maxReplacedConnections) {
      oldest.push_back(std::move(replaced_.front().connection));
      replaced_.pop_front();
    }
    connection_ = connection;
    connectionNumber_ = number;
    userAgent_ = std::make_shared<UserAgentProxy>(connection);
    agentUid_ = peer->uid;
    lastITunesUpdate_.reset();
  }
  for (const auto& closed : oldest) {
    QLog("UserAgentClient connection closed: later agents replaced it");
    closed->invalidate();
  }
  connection->resume();
  return true;
}

void UserAgentManger::connectionDidInvalidate(
    std::uint64_t number, const std::shared_ptr<platform::AgentConnection>& connection) {
  // Let go once the lock is given back.
  std::shared_ptr<platform::AgentConnection> forgotten;
  {
    std::lock_guard lock(mutex_);
    // A connection replaced by a later one leaves the later one in place.
    if (connection_ && connectionNumber_ == number) {
      connection_ = nullptr;
      userAgent_ = nullptr;
      // With no agent, nothing waits for one.
      dropWaitingUpdate();
    }
    const auto replaced =
        std::find_if(replaced_.begin(), replaced_.end(),
                     [number](const NumberedConnection& each) { return each.number == number; });
    if (replaced != replaced_.end()) {
      forgotten = std::move(replaced->connection);
      replaced_.erase(replaced);
    }
  }
  QLog("UserAgentClient connection did invalidate");
  if (const std::optional<std::string> failure =
          connection ? connection->failure() : std::nullopt) {
    QLog(LogFormat("UserAgentClient connection ended: %@"), *failure);
  }
}

std::shared_ptr<UserAgent> UserAgentManger::userAgent() const {
  std::lock_guard lock(mutex_);
  return userAgent_;
}

void UserAgentManger::setUserAgent(std::shared_ptr<UserAgent> agent, uid_t agentUid) {
  std::lock_guard lock(mutex_);
  userAgent_ = std::move(agent);
  agentUid_ = agentUid;
  lastITunesUpdate_.reset();
  if (!userAgent_) {
    dropWaitingUpdate();
  }
}

bool UserAgentManger::mayAskAgent(std::optional<uid_t> untrustedPeer) const {
  return !untrustedPeer || *untrustedPeer == agentUid_;
}

bool UserAgentManger::updateITunesLibraryAfterPurge(std::optional<uid_t> untrustedPeer) {
  std::shared_ptr<UserAgent> agent;
  {
    std::lock_guard lock(mutex_);
    if (!userAgent_) {
      return false;
    }
    if (!mayAskAgent(untrustedPeer)) {
      QLog("iTunes library not updated: uid %@ may ask only its own agent, the agent runs for "
           "uid %@",
           *untrustedPeer, agentUid_);
      return false;
    }
    const platform::Clock::Uptime now = platform::Platform::current().clock->uptime();
    if (lastITunesUpdate_ && now - *lastITunesUpdate_ < iTunesUpdateInterval) {
      if (waitingUpdate_) {
        // One update waits at most: it goes wherever either purge lets it.
        if (waitingUpdate_->onlyFor && waitingUpdate_->onlyFor != untrustedPeer) {
          waitingUpdate_->onlyFor = untrustedPeer;
        }
        QLog("iTunes library update joins the one waiting for the end of the %@ s interval",
             iTunesUpdateInterval.count());
      } else {
        waitingUpdate_ = WaitingUpdate{untrustedPeer, ++lastWaitingUpdateNumber_};
        scheduleWaitingUpdate(now);
        QLog("iTunes library update waits: it was updated less than %@ s ago",
             iTunesUpdateInterval.count());
      }
      return true;
    }
    agent = takeUpdateToSend(now);
  }
  agent->updateITunesLibrary();
  return true;
}

std::shared_ptr<UserAgent> UserAgentManger::takeUpdateToSend(platform::Clock::Uptime now) {
  lastITunesUpdate_ = now;
  // This update serves the one waiting too, or that one's agent is gone.
  dropWaitingUpdate();
  return userAgent_;
}

void UserAgentManger::scheduleWaitingUpdate(platform::Clock::Uptime now) {
  waitingUpdateTimer_ = Timer::scheduledTimer(
      platform::Platform::current().clock, *lastITunesUpdate_ + iTunesUpdateInterval - now,
      iTunesUpdateQueue_, [this, number = waitingUpdate_->number] { sendWaitingUpdate(number); });
}

void UserAgentManger::dropWaitingUpdate() {
  waitingUpdate_.reset();
  if (waitingUpdateTimer_) {
    waitingUpdateTimer_->invalidate();
    waitingUpdateTimer_ = nullptr;
  }
}

void UserAgentManger::sendWaitingUpdate(std::uint64_t number) {
  std::shared_ptr<UserAgent> agent;
  {
    std::lock_guard lock(mutex_);
    // A timer that fired as its update was dropped finds none, or a later one that is not due.
    if (!waitingUpdate_ || waitingUpdate_->number != number) {
      return;
    }
    if (!userAgent_ || !mayAskAgent(waitingUpdate_->onlyFor)) {
      QLog("iTunes library not updated: the agent the purges asked is gone");
      dropWaitingUpdate();
      return;
    }
    QLog("iTunes library update sent once the %@ s interval ended", iTunesUpdateInterval.count());
    agent = takeUpdateToSend(platform::Platform::current().clock->uptime());
  }
  agent->updateITunesLibrary();
}

std::shared_ptr<platform::AgentConnection> UserAgentManger::connection() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

} // namespace lmr
