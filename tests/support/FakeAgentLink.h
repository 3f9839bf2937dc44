#pragma once

#include "platform/AgentLink.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lmr::test {

// A connection the test drives: it delivers messages to the exported object and ends the
// connection by hand. Handlers run on the calling thread; each end runs its handler once.
class FakeAgentConnection final : public platform::AgentConnection {
public:
  explicit FakeAgentConnection(std::optional<platform::PeerCredentials> peer = std::nullopt,
                               bool connectFails = false)
      : peer_(peer), connectFails_(connectFails) {}

  void setExportedObject(std::shared_ptr<platform::ExportedObject> object) override;
  void setInvalidationHandler(Handler handler) override;
  void setInterruptionHandler(Handler handler) override;
  // A connection made to fail is invalidated here.
  void resume() override;
  void invalidate() override;
  void send(std::string_view selector) override;
  std::optional<platform::PeerCredentials> peerCredentials() const override { return peer_; }
  std::optional<std::string> failure() const override { return std::nullopt; }

  // The invalidation handler goes to `later` instead of running at once, as the link's queue
  // runs it after the call that ended the connection; the test runs it.
  void deferHandlersTo(std::shared_ptr<std::vector<Handler>> later);

  // The other end calls a method; false when the exported object has none.
  bool deliver(std::string_view selector);
  // The other end went.
  void interrupt();

  std::vector<std::string> sent() const;
  bool resumed() const { return resumed_; }
  int invalidations() const { return invalidations_; }

private:
  mutable std::mutex mutex_;
  std::optional<platform::PeerCredentials> peer_;
  bool connectFails_;
  std::shared_ptr<platform::ExportedObject> exported_;
  Handler invalidationHandler_;
  Handler interruptionHandler_;
  std::shared_ptr<std::vector<Handler>> later_;
  std::vector<std::string> sent_;
  std::atomic<bool> resumed_{false};
  std::atomic<int> invalidations_{0};
};

class FakeAgentListener final : public platform::AgentListener {
public:
  void setDelegate(Delegate delegate) override;
  void resume() override { resumed = true; }
  void invalidate() override { invalidated = true; }
  // A new connection arrives; whether the delegate kept it.
  bool offer(const std::shared_ptr<platform::AgentConnection>& connection);

  bool resumed = false;
  bool invalidated = false;

private:
  std::mutex mutex_;
  Delegate delegate_;
};

// Listeners and connections the test looks at. Connections made to a service fail while
// `daemonAbsent` is set.
class FakeAgentLink final : public platform::AgentLink {
public:
  std::expected<std::shared_ptr<platform::AgentListener>, std::string>
  listen(std::string_view serviceName) override;
  std::shared_ptr<platform::AgentConnection>
  connectToService(std::string_view serviceName) override;

  std::vector<std::shared_ptr<FakeAgentConnection>> connections() const;
  std::shared_ptr<FakeAgentListener> listener() const;
  std::vector<std::string> services() const;

  std::atomic<bool> daemonAbsent{false};

private:
  mutable std::mutex mutex_;
  std::shared_ptr<FakeAgentListener> listener_;
  std::vector<std::shared_ptr<FakeAgentConnection>> connections_;
  std::vector<std::string> services_;
};

} // namespace lmr::test
