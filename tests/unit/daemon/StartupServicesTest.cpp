/*
 * Checks startServices on the fixture's sandbox root: which services it starts, in what order, and
 * what remains after it returns. The platform seams (file watcher, bundle and agent link) are
 * replaced on the current platform before the call. The ordered variants append their service's
 * name to a shared ServiceOrder each time they are reached. Both tests use a bundle whose updater
 * setup fails, and both check that this failure is logged once without stopping the services
 * started after it. Each test ends by resetting the application watch holder, which outlives the
 * call.
 */
#include "daemon/StartupServices.h"
#include "daemon/ApplicationIntegrityManager.h"

#include "StartupServicesFixture.h"
#include "sanitizers/UserAgentManger.h"
#include "support/FakeAgentLink.h"
#include "support/FakeBundle.h"
#include "support/FakeFileWatcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {
namespace {

using test::StartupServicesTest;

TEST_F(StartupServicesTest, TheWatchIsHeldForTheProcessAndAFailedUpdaterStopsNothing) {
  auto watcher = std::make_shared<test::FakeFileWatcher>();
  platform::Platform::current().fileWatcher = watcher;
  // A bundle without the updater's job file: its installation fails.
  platform::Platform::current().bundle =
      std::make_shared<test::FakeBundle>(root_.folderURL("LMRd.app"));

  startServices();
  EXPECT_EQ(log().count("\"Updater configuration plist file has not been retrieved.\""), 1U);
  // The watch lives only in the holder; the count dropping to zero after the reset shows that
  // nothing else keeps it.
  ASSERT_NE(applicationWatchHolder(), nullptr);
  // The closure that made the watch is over; the holder keeps it watching.
  ASSERT_EQ(watcher->activeWatches(), 1U);
  // The watched item is the application bundle inside the sandbox root.
  EXPECT_EQ(watcher->watchedItems().front().path(), root_.path("Applications/LMR.app"));
  applicationWatchHolder().reset();
  EXPECT_EQ(watcher->activeWatches(), 0U);
}

// The name of each service, in the order the services first reached their seams: the watch
// its file watcher, the updater the daemon's bundle, the agent link its listener.
class ServiceOrder {
public:
  // Seams may be reached from other threads, so every access takes the mutex. names() returns a
  // copy, so callers read it without holding the lock.
  void add(std::string name) {
    std::lock_guard lock(mutex_);
    names_.push_back(std::move(name));
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

private:
  // Mutable so the const names() can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

class OrderedFileWatcher final : public platform::FileWatcher {
public:
  explicit OrderedFileWatcher(ServiceOrder& order) : order_(order) {}
  // Records the call, then delegates, so the caller still receives a working watch from the fake.
  std::expected<std::unique_ptr<platform::FileWatch>, std::error_code>
  watchMoves(const URL& item, MoveHandler handler) const override {
    order_.add("application watch");
    return watcher_.watchMoves(item, std::move(handler));
  }

private:
  ServiceOrder& order_;
  test::FakeFileWatcher watcher_;
};

// A bundle without the updater's job file: its installation fails.
class OrderedBundle final : public platform::Bundle {
public:
  explicit OrderedBundle(ServiceOrder& order) : order_(order) {}
  // Returning no bundle location is what makes the updater's installation fail; the call still
  // records the updater reaching its seam.
  std::optional<URL> bundleURL() const override {
    order_.add("updater");
    return std::nullopt;
  }

private:
  ServiceOrder& order_;
};

class OrderedAgentLink final : public platform::AgentLink {
public:
  explicit OrderedAgentLink(ServiceOrder& order) : order_(order) {}
  // Only listen is recorded; connectToService passes straight through, so connections never appear
  // in the order.
  std::expected<std::shared_ptr<platform::AgentListener>, std::string>
  listen(std::string_view serviceName) override {
    order_.add("agent listener");
    return link.listen(serviceName);
  }
  std::shared_ptr<platform::AgentConnection>
  connectToService(std::string_view serviceName) override {
    return link.connectToService(serviceName);
  }

  // Public so the test can reach the listener that the fake created.
  test::FakeAgentLink link;

private:
  ServiceOrder& order_;
};

TEST_F(StartupServicesTest, TheServicesRunInTheirOrderAndTheListenerComesAfterAFailedUpdater) {
  ServiceOrder order;
  auto agentLink = std::make_shared<OrderedAgentLink>(order);
  platform::Platform::current().fileWatcher = std::make_shared<OrderedFileWatcher>(order);
  platform::Platform::current().bundle = std::make_shared<OrderedBundle>(order);
  platform::Platform::current().agentLink = agentLink;

  startServices();
  // Exactly three names in this order: each seam was reached once, and the listener was set up
  // after the updater had already failed.
  EXPECT_EQ(order.names(),
            (std::vector<std::string>{"application watch", "updater", "agent listener"}));
  EXPECT_EQ(log().count("\"Updater configuration plist file has not been retrieved.\""), 1U);
  const auto listener = agentLink->link.listener();
  ASSERT_NE(listener, nullptr);
  // resumed shows the listener was started, not merely created.
  EXPECT_TRUE(listener->resumed);

  // A clean exit withdraws the service.
  UserAgentManger::shared().invalidateListener();
  // Invalidating through the shared agent manager must reach the very listener made at start-up;
  // the holder reset afterwards leaves no watch behind.
  EXPECT_TRUE(listener->invalidated);
  applicationWatchHolder().reset();
}

} // namespace
} // namespace lmr
