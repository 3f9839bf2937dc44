#pragma once

// A started IPCConnection on the daemon's end of a socket pair, with a delegate that records
// what it hears; the test plays the client.

#include "foundation/IPCConnection.h"

#include "dispatch/Queue.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace lmr::ipctest {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::SocketError;
using platform::UnixSocket;

using test::eventually;
using test::patience;
inline const std::string callbackLabel = "test.IPCConnection.callback";
// Two requests the tests send.
inline const json scan = {{"method", "scan"}, {"parameters", {{"moduleName", "System"}}}};
inline const json quit = {{"method", "quit"}};
// How long a test waits for a request line of maxRequestLength bytes to pass: far longer than it
// takes, even under ThreadSanitizer on a loaded machine, where it has taken over 10 s.
inline constexpr std::chrono::milliseconds longestLinePatience = std::chrono::minutes(2);

struct Received {
  json message;
};
struct ReadFailed {
  SocketError error;
};
struct Wrote {
  std::optional<IPCWriteError> error;
};
using Event = std::variant<Received, ReadFailed, Wrote>;

class RecordingDelegate : public IPCConnectionDelegate {
public:
  void connection(const std::shared_ptr<IPCConnection>& connection,
                  std::optional<json> message,
                  const std::optional<SocketError>& error) override {
    EXPECT_NE(message.has_value(), error.has_value());
    record(message ? Event(Received{*message}) : Event(ReadFailed{*error}));
    if (message && onMessage) {
      onMessage(connection, *message);
    }
  }
  void connection(const std::shared_ptr<IPCConnection>&,
                  const std::optional<IPCWriteError>& error) override {
    record(Wrote{error});
  }
  bool wantsSuccessfulWrites() const override { return wantsSuccesses; }

  // Read on the write queue: set before anything is written.
  bool wantsSuccesses = true;
  // Answers a request, as the daemon does, on the callback queue; set before anything is read.
  std::function<void(const std::shared_ptr<IPCConnection>&, const json&)> onMessage;

  // Waits until at least `count` events have arrived, or `limit` has passed, and returns all of
  // them.
  std::vector<Event> waitForEvents(std::size_t count,
                                   std::chrono::milliseconds limit = patience) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool calledOffTheCallbackQueue() {
    std::lock_guard lock(mutex_);
    return calledOffTheCallbackQueue_;
  }

private:
  void record(Event event) {
    std::lock_guard lock(mutex_);
    calledOffTheCallbackQueue_ |= dispatch::Queue::currentLabel() != callbackLabel;
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  bool calledOffTheCallbackQueue_ = false;
};

inline std::vector<json> messagesOf(const std::vector<Event>& events) {
  std::vector<json> messages;
  for (const Event& event : events) {
    if (const auto* received = std::get_if<Received>(&event)) {
      messages.push_back(received->message);
    }
  }
  return messages;
}

class IPCConnectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    clientFd = fds[0];
    client = std::make_shared<UnixSocket>(fds[0]);
    server = std::make_shared<UnixSocket>(fds[1]);
    connection = IPCConnection::make(server, delegate, callbackQueue);
    connection->start();
  }

  void TearDown() override {
    connection->stop();
    server->close();
    EXPECT_TRUE(readCycleEnded());
    EXPECT_FALSE(delegate->calledOffTheCallbackQueue());
  }

  // Every block the connection queued holds it; only ours is left once its cycle is over.
  bool readCycleEnded() {
    return eventually([&] { return connection.use_count() == 1; });
  }

  // Has the delegate answer every request with `reply`, as the daemon does, and hear only the
  // writes that fail.
  void answerEveryRequestWith(json reply) {
    delegate->wantsSuccesses = false;
    delegate->onMessage = [reply = std::move(reply)](
                              const std::shared_ptr<IPCConnection>& answering, const json&) {
      answering->scheduleResponse(reply);
    };
  }

  // `count` lines of the request.
  static std::string requestLines(const json& request, std::size_t count) {
    std::string lines;
    for (std::size_t number = 0; number < count; ++number) {
      lines += request.dump() + "\n";
    }
    return lines;
  }

  // Writes and waits until the connection has taken the bytes off the socket, so that the next
  // write reaches it in a read of its own.
  void sendInItsOwnRead(std::string_view bytes) {
    ASSERT_FALSE(client->writeAll(bytes));
    ASSERT_TRUE(eventually([&] {
      int unread = 0;
      return ::ioctl(clientFd, SIOCOUTQ, &unread) == 0 && unread == 0;
    }));
  }

  // A request sent after the others: once it arrives, everything before it has been handled.
  std::vector<Event> sendMarkerAndWait(std::size_t eventsBefore) {
    sendInItsOwnRead(marker.dump() + "\n");
    auto events = delegate->waitForEvents(eventsBefore + 1);
    EXPECT_EQ(events.size(), eventsBefore + 1);
    return events;
  }

  // Sends each chunk in a read of its own, then the marker; the messages delivered, the
  // marker last, once `expected` messages came before it.
  std::vector<json> deliveredFrom(const std::vector<std::string>& chunks, std::size_t expected) {
    for (const std::string& chunk : chunks) {
      sendInItsOwnRead(chunk);
    }
    return messagesOf(sendMarkerAndWait(expected));
  }

  std::string readReplies(std::size_t size) {
    std::string data;
    while (data.size() < size) {
      const auto result = client->read(data);
      if (result.error || result.count == 0) {
        break;
      }
    }
    return data;
  }

  const json marker = {{"method", "marker"}};
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<dispatch::Queue> callbackQueue = dispatch::Queue::serial(callbackLabel);
  int clientFd = -1;
  std::shared_ptr<UnixSocket> client;
  std::shared_ptr<UnixSocket> server;
  std::shared_ptr<IPCConnection> connection;
};

} // namespace lmr::ipctest
