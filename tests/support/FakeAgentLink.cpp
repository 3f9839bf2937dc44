/*
 * The fake connection stores its handlers and exported object under a mutex, and the test drives
 * it through deliver, interrupt and invalidate. Each handler is copied out under the lock and run
 * after it is released, so a handler may call back into the connection. FakeAgentLink makes a new
 * listener for each listen and a new connection for each connectToService, and records every
 * service name asked for.
 */
#include "support/FakeAgentLink.h"

#include <utility>

namespace lmr::test {

void FakeAgentConnection::setExportedObject(std::shared_ptr<platform::ExportedObject> object) {
  std::lock_guard lock(mutex_);
  exported_ = std::move(object);
}

void FakeAgentConnection::setInvalidationHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  invalidationHandler_ = std::move(handler);
}

void FakeAgentConnection::setInterruptionHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  interruptionHandler_ = std::move(handler);
}

void FakeAgentConnection::resume() {
  // Set before the failure check, so a failed connection still reads as resumed.
  resumed_ = true;
  if (connectFails_) {
    invalidate();
  }
}

void FakeAgentConnection::deferHandlersTo(std::shared_ptr<std::vector<Handler>> later) {
  std::lock_guard lock(mutex_);
  later_ = std::move(later);
}

// Every call is counted, but both handlers are cleared at the first one, so later calls run
// nothing.
void FakeAgentConnection::invalidate() {
  Handler handler;
  std::shared_ptr<std::vector<Handler>> later;
  {
    std::lock_guard lock(mutex_);
    ++invalidations_;
    handler = std::exchange(invalidationHandler_, nullptr);
    interruptionHandler_ = nullptr;
    later = later_;
  }
  // With a `later` vector set, the handler is queued for the test to run instead of running on
  // this thread.
  if (handler && later) {
    later->push_back(std::move(handler));
  } else if (handler) {
    handler();
  }
}

void FakeAgentConnection::interrupt() {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied rather than cleared, so each interrupt runs the handler again until invalidate clears
    // it.
    handler = interruptionHandler_;
  }
  if (handler) {
    handler();
  }
}

void FakeAgentConnection::send(std::string_view selector) {
  std::lock_guard lock(mutex_);
  sent_.emplace_back(selector);
}

bool FakeAgentConnection::deliver(std::string_view selector) {
  std::shared_ptr<platform::ExportedObject> exported;
  {
    std::lock_guard lock(mutex_);
    exported = exported_;
  }
  // False when no object is exported or when it doesn't perform the selector.
  return exported && exported->perform(selector);
}

std::vector<std::string> FakeAgentConnection::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void FakeAgentListener::setDelegate(Delegate delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

bool FakeAgentListener::offer(const std::shared_ptr<platform::AgentConnection>& connection) {
  Delegate delegate;
  {
    std::lock_guard lock(mutex_);
    delegate = delegate_;
  }
  // False with no delegate set.
  return delegate && delegate(connection);
}

std::expected<std::shared_ptr<platform::AgentListener>, std::string>
FakeAgentLink::listen(std::string_view serviceName) {
  std::lock_guard lock(mutex_);
  services_.emplace_back(serviceName);
  // Each listen replaces the listener, so listener() gives only the latest one.
  listener_ = std::make_shared<FakeAgentListener>();
  return listener_;
}

std::shared_ptr<platform::AgentConnection>
FakeAgentLink::connectToService(std::string_view serviceName) {
  // daemonAbsent is read once here, so changing it later doesn't affect connections already made;
  // the failure only shows when the connection is resumed.
  auto connection = std::make_shared<FakeAgentConnection>(platform::PeerCredentials{0, 0, 1},
                                                          daemonAbsent.load());
  std::lock_guard lock(mutex_);
  services_.emplace_back(serviceName);
  connections_.push_back(connection);
  return connection;
}

std::vector<std::shared_ptr<FakeAgentConnection>> FakeAgentLink::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::shared_ptr<FakeAgentListener> FakeAgentLink::listener() const {
  std::lock_guard lock(mutex_);
  return listener_;
}

std::vector<std::string> FakeAgentLink::services() const {
  std::lock_guard lock(mutex_);
  return services_;
}

} // namespace lmr::test
