#include "menubar/SocketClient.h"

#include "support/SandboxTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

namespace lmr::menubar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto patience = 10s;

// What the client told its delegate, in order.
class RecordingDelegate final : public ConnectionClientDelegate {
public:
  void socketClient(SocketClient&, const nlohmann::json& rawMessage) override {
    record([&] { messages.push_back(rawMessage); });
  }
  void didConnectToServer(SocketClient&) override { record([&] { ++connects; }); }
  void socketClientDidFailToConnect(SocketClient&) override { record([&] { ++failures; }); }

  template <class Condition> bool waitFor(Condition condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, patience, [&] { return condition(); });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<nlohmann::json> messages;
  int connects = 0;
  int failures = 0;

private:
  template <class Change> void record(Change change) {
    {
      const std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

// The test's own stand-in for the daemon: listens on the socket path and serves one connection
// at a time.
class StandInDaemon {
public:
  explicit StandInDaemon(std::string path) : path_(std::move(path)) {}
  ~StandInDaemon() { stop(); }

  void listen() {
    auto listener = platform::UnixListener::listen(path_, 8);
    ASSERT_TRUE(listener);
    listener_ = std::move(*listener);
  }
  std::shared_ptr<platform::UnixSocket> accept() {
    auto accepted = listener_->accept();
    return accepted ? std::move(*accepted) : nullptr;
  }
  void stop() {
    if (listener_) {
      listener_->close();
      listener_.reset();
      ::unlink(path_.c_str());
    }
  }

private:
  std::string path_;
  std::shared_ptr<platform::UnixListener> listener_;
};

// On a sandbox root, so that a test can capture the log.
class SocketClientTest : public test::SandboxTest {
protected:
  SocketClient::Settings settings(std::chrono::milliseconds reconnectDelay = 50ms) {
    SocketClient::Settings made;
    made.socketPath = socketPath;
    made.reconnectDelay = reconnectDelay;
    made.writeSpacing = 200ms;
    made.mainQueue = mainQueue;
    made.trustedDaemonUids = {0, ::getuid()};
    return made;
  }
  void TearDown() override {
    for (const auto& client : clients) {
      client->stopListening();
    }
  }
  std::shared_ptr<SocketClient> start(SocketClient::Settings made) {
    auto client = SocketClient::make(std::move(made));
    client->setDelegate(delegate);
    client->startListening();
    clients.push_back(client);
    return client;
  }
  std::shared_ptr<SocketClient> startConnected(std::shared_ptr<platform::UnixSocket>& server) {
    daemon.listen();
    auto client = start(settings());
    server = daemon.accept();
    EXPECT_TRUE(delegate->waitFor([&] { return delegate->connects == 1; }));
    return client;
  }

  test::TempDir folder;
  std::string socketPath = folder.path("lmr.socket");
  StandInDaemon daemon{socketPath};
  std::shared_ptr<dispatch::Queue> mainQueue = dispatch::Queue::serial("test.main");
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::vector<std::shared_ptr<SocketClient>> clients;
};

// Only the first attempt of the process is reported as a failure; the retries connect once the
// daemon is there.
TEST_F(SocketClientTest, DaemonAbsentThenPresentGivesOneFailureThenOneConnection) {
  const auto client = start(settings());
  ASSERT_TRUE(delegate->waitFor([&] { return delegate->failures == 1; }));
  std::this_thread::sleep_for(200ms);

  daemon.listen();
  const auto server = daemon.accept();
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(delegate->waitFor([&] { return delegate->connects == 1; }));
  std::this_thread::sleep_for(200ms);
  const std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->failures, 1);
  EXPECT_EQ(delegate->connects, 1);
}

// A daemon that goes away and comes back: zero bytes, a reconnection, no failure notification.
TEST_F(SocketClientTest, ARestartedDaemonIsReconnectedWithoutAFailureNotification) {
  std::shared_ptr<platform::UnixSocket> server;
  const auto client = startConnected(server);
  server->close();
  ASSERT_NE(daemon.accept(), nullptr);
  ASSERT_TRUE(delegate->waitFor([&] { return delegate->connects == 2; }));
  const std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->failures, 0);
}

// The daemon writes its objects back to back; a read may hold several, or part of one.
TEST_F(SocketClientTest, MessagesAreCutFromTheStreamWhateverTheReadsHold) {
  std::shared_ptr<platform::UnixSocket> server;
  const auto client = startConnected(server);
  const std::string big(300 * 1024, 'x');
  const std::string third = R"({"method":"preferences","parameters":{"s":")" + big + R"("}})";

  ASSERT_FALSE(server->writeAll(R"({"method":"a"}{"method":"b","parameters":{"x":"}{"}})"));
  ASSERT_FALSE(server->writeAll(third.substr(0, 1000)));
  std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(server->writeAll(third.substr(1000)));

  ASSERT_TRUE(delegate->waitFor([&] { return delegate->messages.size() == 3; }));
  const std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->messages[0]["method"], "a");
  EXPECT_EQ(delegate->messages[1]["parameters"]["x"], "}{");
  EXPECT_EQ(delegate->messages[2]["parameters"]["s"].get<std::string>().size(), big.size());
  EXPECT_EQ(delegate->connects, 1);
}

struct NotAnObjectCase {
  const char* name;
  std::string sent;
};

void PrintTo(const NotAnObjectCase& test, std::ostream* out) {
  *out << test.name;
}

class SocketClientNotAnObjectTest : public SocketClientTest,
                                    public testing::WithParamInterface<NotAnObjectCase> {};

// What is not a JSON object is a lost connection: the client connects again. Each case has its
// own client and socket, so the stand-in accepts no connection but those of the client under
// test, and it keeps the second one open, so the client stays at two connections.
TEST_P(SocketClientNotAnObjectTest, AnythingButAnObjectMakesTheClientReconnect) {
  std::shared_ptr<platform::UnixSocket> server;
  const auto client = startConnected(server);
  ASSERT_FALSE(server->writeAll(GetParam().sent));
  const auto reconnected = daemon.accept();
  ASSERT_NE(reconnected, nullptr);
  ASSERT_TRUE(delegate->waitFor([&] { return delegate->connects == 2; }));
  const std::lock_guard lock(delegate->mutex);
  EXPECT_TRUE(delegate->messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Sent, SocketClientNotAnObjectTest,
                         testing::Values(NotAnObjectCase{"AnArray", "[1,2]"},
                                         NotAnObjectCase{"ABrokenObject", R"({"a":})"},
                                         NotAnObjectCase{"BytesOutsideAnyValue", "garbage"}),
                         [](const testing::TestParamInfo<NotAnObjectCase>& info) {
                           return std::string(info.param.name);
                         });

struct DepthCase {
  const char* name;
  int arrays;
  bool delivered;
};

void PrintTo(const DepthCase& test, std::ostream* out) {
  *out << test.name;
}

class SocketClientDepthTest : public SocketClientTest,
                              public testing::WithParamInterface<DepthCase> {};

// A value is copied and printed level by level: one nested deeper than the daemon accepts in a
// request is dropped with a log line, and the stream goes on.
TEST_P(SocketClientDepthTest, AMessageNestedTooDeepIsDroppedAndTheNextOneKept) {
  const DepthCase& test = GetParam();
  const auto log = captureLog();
  std::shared_ptr<platform::UnixSocket> server;
  const auto client = startConnected(server);
  const std::string deep = R"({"method":"deep","parameters":)" + std::string(test.arrays, '[') +
                           std::string(test.arrays, ']') + "}";
  ASSERT_FALSE(server->writeAll(deep + R"({"method":"after"})"));

  ASSERT_TRUE(delegate->waitFor([&] { return !delegate->messages.empty() &&
                                             delegate->messages.back()["method"] == "after"; }));
  const std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->messages.size(), test.delivered ? 2U : 1U);
  EXPECT_EQ(delegate->connects, 1);
  EXPECT_EQ(log->contains("LMR dropped a message of " + std::to_string(deep.size()) +
                          " bytes: it nests deeper than 512 levels"),
            !test.delivered);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, SocketClientDepthTest,
    testing::Values(DepthCase{"AsDeepAsARequestMayBe", 511, true},
                    DepthCase{"OneLevelDeeper", 512, false},
                    DepthCase{"AHundredThousandLevels", 100000, false}),
    [](const testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

// A socket served by anyone but root or ourselves may be another user's trap.
TEST_F(SocketClientTest, ASocketServedByAnUntrustedUserIsNotUsed) {
  daemon.listen();
  auto made = settings();
  made.trustedDaemonUids = {::getuid() + 4242};
  const auto client = start(made);
  ASSERT_TRUE(delegate->waitFor([&] { return delegate->failures == 1; }));
  const auto server = daemon.accept();
  std::string buffer;
  // The client hangs up without waiting for a word.
  EXPECT_EQ(server->read(buffer).count, 0U);
  const std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->connects, 0);
}

class RecordedOutMessage final : public RemoteOutMessage {
public:
  explicit RecordedOutMessage(std::string name) : name_(std::move(name)) {}
  RemoteMessageMethod method() const override { return RemoteMessageMethod::reportEvent; }
  std::optional<RemoteMessageStatus> status() const override { return std::nullopt; }
  const std::optional<nlohmann::json>& parameters() const override { return none_; }
  nlohmann::json asDictionary() const override {
    return {{"method", "reportEvent"}, {"parameters", {{"name", name_}}}};
  }
  const std::string& name() const { return name_; }

private:
  std::string name_;
  std::optional<nlohmann::json> none_;
};

// Scheduled writes go out in order, one line each, spaced by the write pause; each handler is
// called once with its own message's result.
TEST_F(SocketClientTest, ScheduledWritesAreSpacedInOrderAndReportedToTheirHandlers) {
  std::shared_ptr<platform::UnixSocket> server;
  const auto client = startConnected(server);
  std::mutex mutex;
  std::condition_variable reported;
  std::vector<std::pair<bool, std::string>> results;
  const auto handler = [&](bool written, const RemoteOutMessage& message) {
    {
      const std::lock_guard lock(mutex);
      results.emplace_back(written, static_cast<const RecordedOutMessage&>(message).name());
    }
    reported.notify_all();
  };
  for (const std::string name : {"one", "two", "three"}) {
    client->scheduleMessage(std::make_shared<RecordedOutMessage>(name), {nullptr, handler, nullptr});
  }

  std::string received;
  std::vector<Clock::time_point> arrivals;
  while (arrivals.size() < 3) {
    std::string buffer;
    ASSERT_GT(server->read(buffer).count, 0U);
    for (const char c : buffer) {
      if (c == '\n') {
        arrivals.push_back(Clock::now());
      }
    }
    received += buffer;
  }
  EXPECT_EQ(received, "{\"method\":\"reportEvent\",\"parameters\":{\"name\":\"one\"}}\n"
                      "{\"method\":\"reportEvent\",\"parameters\":{\"name\":\"two\"}}\n"
                      "{\"method\":\"reportEvent\",\"parameters\":{\"name\":\"three\"}}\n");
  EXPECT_GE(arrivals[1] - arrivals[0], 190ms);
  EXPECT_GE(arrivals[2] - arrivals[1], 190ms);
  std::unique_lock lock(mutex);
  reported.wait_for(lock, patience, [&] { return results.size() >= 3; });
  EXPECT_EQ(results, (std::vector<std::pair<bool, std::string>>{
                         {true, "one"}, {true, "two"}, {true, "three"}}));
}

// Whether the client's write of `bytes` succeeded, as its handler is told; nothing when the
// handler was not called within the patience.
template <class Client>
std::optional<bool> writeOutcome(Client& client, std::string bytes) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<bool> result;
  client.scheduleMessage(std::make_shared<RecordedOutMessage>(std::move(bytes)),
                         {[&](bool written, const RemoteOutMessage&) {
                           const std::lock_guard lock(mutex);
                           result = written;
                           done.notify_all();
                         }});
  std::unique_lock lock(mutex);
  done.wait_for(lock, patience, [&] { return result.has_value(); });
  return result;
}

// A daemon that stops reading must not hold the writing queue for ever: a write that waits past
// the send timeout fails to its handler.
TEST_F(SocketClientTest, AWriteToADaemonThatStopsReadingFailsPastTheSendTimeout) {
  daemon.listen();
  auto made = settings();
  made.sendTimeout = 100ms;
  const auto client = start(made);
  const auto server = daemon.accept();
  ASSERT_TRUE(delegate->waitFor([&] { return delegate->connects == 1; }));
  EXPECT_EQ(writeOutcome(*client, std::string(8 << 20, 'x')), false);
}

// Without a connection a write fails and says so; the listen side is not disturbed.
TEST_F(SocketClientTest, AWriteWithoutAConnectionFailsToItsHandler) {
  const auto client = start(settings(10s));
  ASSERT_TRUE(delegate->waitFor([&] { return delegate->failures == 1; }));
  EXPECT_EQ(writeOutcome(*client, "lost"), false);
}

} // namespace
} // namespace lmr::menubar
