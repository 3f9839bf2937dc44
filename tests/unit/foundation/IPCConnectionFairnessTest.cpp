// What one client can make a connection hold and how long it can hold back the others: one
// request at a time on the shared queue, and a bounded amount of output for a client that does
// not read.

#include "foundation/IPCConnection.h"

#include "IPCConnectionFixture.h"
#include "dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace lmr::ipctest {
namespace {

json request(const std::string& from, int number) {
  return {{"method", "getPreferences"}, {"from", from}, {"number", number}};
}

long threadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) {
      return std::stol(line.substr(8));
    }
  }
  return -1;
}

TEST_F(IPCConnectionTest, AFloodingClientDelaysAnotherByOneRequestAtMost) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const auto otherClient = std::make_shared<UnixSocket>(fds[0]);
  const auto otherServer = std::make_shared<UnixSocket>(fds[1]);
  const auto other = IPCConnection::make(otherServer, delegate, callbackQueue);
  other->start();
  // Both read cycles pass through the shared queue before their first read.
  callbackQueue->sync([] {});
  callbackQueue->sync([] {});

  // The shared queue is busy while both send.
  dispatch::Semaphore release(0);
  callbackQueue->async([&] { release.wait(); });
  std::string flood;
  for (int number = 0; number < 100; ++number) {
    flood += request("flood", number).dump() + "\n";
  }
  sendInItsOwnRead(flood);
  ASSERT_FALSE(otherClient->writeAll(request("other", 0).dump() + "\n"));
  ASSERT_TRUE(eventually([&] {
    int unread = 0;
    return ::ioctl(fds[0], SIOCOUTQ, &unread) == 0 && unread == 0;
  }));
  std::this_thread::sleep_for(50ms); // lets the other connection hand its request over
  release.signal();

  const auto messages = messagesOf(delegate->waitForEvents(101));
  ASSERT_EQ(messages.size(), 101u);
  std::size_t otherAt = 0;
  while (otherAt < messages.size() && messages[otherAt]["from"] != "other") {
    ++otherAt;
  }
  EXPECT_LE(otherAt, 2u) << "the other client waited behind the flood";
  other->stop();
  otherServer->close();
}

TEST_F(IPCConnectionTest, AClientThatDoesNotReadIsNotReadUntilItsRepliesDrain) {
  const json reply = {{"method", "preferences"}, {"text", std::string(1 << 20, 'r')}};
  answerEveryRequestWith(reply);
  constexpr int requests = 24;
  std::string all;
  for (int number = 0; number < requests; ++number) {
    all += request("reader", number).dump() + "\n";
  }
  std::thread writer([&] { EXPECT_FALSE(client->writeAll(all)); });

  const std::size_t cap = IPCConnection::maxOutgoingBytes / reply.dump().size();
  ASSERT_GE(delegate->waitForEvents(cap).size(), cap);
  std::this_thread::sleep_for(200ms); // nothing more is read while the replies wait
  EXPECT_LE(delegate->events().size(), cap + 2);

  EXPECT_EQ(readReplies(requests * reply.dump().size()).size(), requests * reply.dump().size());
  writer.join();
  EXPECT_EQ(delegate->waitForEvents(requests).size(), static_cast<std::size_t>(requests));
}

// What the daemon sends unasked holds back none of the client's requests: one that has not yet
// read a push larger than the cap is still heard ("shutdown" among its requests) instead of
// losing its connection, its requests unread, when the push's write times out.
TEST_F(IPCConnectionTest, APushTheClientHasNotReadHoldsBackNoneOfItsRequests) {
  delegate->wantsSuccesses = false;
  connection->schedulePush(std::make_shared<const IPCMessage>(
      json{{"method", "backgroundScanResults"},
           {"text", std::string(IPCConnection::maxOutgoingBytes, 'p')}}));
  const std::vector<json> heard = messagesOf(sendMarkerAndWait(0));
  ASSERT_EQ(heard.size(), 1U);
  EXPECT_EQ(heard[0], marker);
}

TEST_F(IPCConnectionTest, PushesToAClientThatDoesNotReadAreDroppedButRepliesAreNot) {
  delegate->wantsSuccesses = false;
  const json big = {{"method", "scanResults"}, {"text", std::string(1 << 20, 'r')}};
  const std::size_t replies = IPCConnection::maxOutgoingBytes / big.dump().size() + 2;
  const auto push = std::make_shared<const IPCMessage>(json{{"method", "preferences"}});
  connection->schedulePush(push);
  for (std::size_t index = 0; index < replies; ++index) {
    connection->scheduleResponse(big);
  }
  connection->schedulePush(push);
  connection->scheduleResponse(json{{"method", "purgeResults"}});

  const std::string expected = push->text().c_str() + [&] {
    std::string text;
    for (std::size_t index = 0; index < replies; ++index) {
      text += big.dump();
    }
    return text;
  }() + json{{"method", "purgeResults"}}.dump();
  EXPECT_EQ(readReplies(expected.size()), expected);
}

TEST_F(IPCConnectionTest, AClientPastItsReadRateWaitsForItsNextReadAndStopEndsTheWait) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const auto pacedClient = std::make_shared<UnixSocket>(fds[0]);
  const auto pacedServer = std::make_shared<UnixSocket>(fds[1]);
  auto paced = IPCConnection::make(pacedServer, delegate, callbackQueue);
  // One byte a second: the first request puts the client tens of seconds in debt.
  paced->paceReading(std::make_shared<ByteRateLimit>(1, 1));
  paced->start();

  ASSERT_FALSE(pacedClient->writeAll(request("paced", 0).dump() + "\n"));
  ASSERT_EQ(messagesOf(delegate->waitForEvents(1)).size(), 1u);
  ASSERT_FALSE(pacedClient->writeAll(request("paced", 1).dump() + "\n"));
  // Meanwhile a client of its own pace is served at once.
  const auto events = sendMarkerAndWait(1);
  EXPECT_EQ(messagesOf(events).back(), marker);
  EXPECT_EQ(messagesOf(delegate->events()).size(), 2u)
      << "the paced client's second request was read";

  paced->stop();
  EXPECT_TRUE(eventually([&] { return paced.use_count() == 1; })) << "stop() did not end the wait";
  pacedServer->close();
}


// Connections not started (no reader holds a thread), each with `reply` scheduled for a client
// that does not read.
struct SilentClient {
  int clientFd;
  std::shared_ptr<UnixSocket> server;
  std::shared_ptr<IPCConnection> connection;
};

std::vector<SilentClient> silentClients(int count, const std::shared_ptr<IPCConnectionDelegate>& delegate,
                                        const std::shared_ptr<dispatch::Queue>& callbackQueue,
                                        const std::shared_ptr<const IPCMessage>& reply) {
  std::vector<SilentClient> silent;
  for (int index = 0; index < count; ++index) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const auto server = std::make_shared<UnixSocket>(fds[1]);
    EXPECT_FALSE(server->setSendTimeout(60s).has_value());
    silent.push_back({fds[0], server, IPCConnection::make(server, delegate, callbackQueue)});
    silent.back().connection->scheduleResponse(reply);
  }
  return silent;
}

std::shared_ptr<const IPCMessage> megabyteReply() {
  return std::make_shared<const IPCMessage>(
      json{{"method", "scanResults"}, {"text", std::string(1 << 20, 'r')}});
}

// A reply waiting for a client that does not read holds no thread: the writers of many such
// connections wait for room together, and each client that reads at last gets its whole reply.
TEST_F(IPCConnectionTest, RepliesWaitingForClientsThatDoNotReadHoldNoThreadEach) {
  constexpr int clients = 32;
  const auto reply = megabyteReply();
  delegate->wantsSuccesses = false;
  const long before = threadsOfThisProcess();
  std::vector<SilentClient> silent = silentClients(clients, delegate, callbackQueue, reply);

  EXPECT_TRUE(eventually([&] { return threadsOfThisProcess() <= before + clients / 4; }))
      << threadsOfThisProcess() << " threads, " << before << " before";

  for (SilentClient& each : silent) {
    std::size_t read = 0;
    char bytes[65536];
    while (read < reply->text().size()) {
      const ssize_t count = ::read(each.clientFd, bytes, sizeof bytes);
      ASSERT_GT(count, 0);
      read += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(read, reply->text().size());
    each.connection->stop();
    each.server->close();
    ::close(each.clientFd);
  }
  EXPECT_TRUE(delegate->events().empty()) << "no write failed";
}

// Clients that leave together while replies wait for them (a flood that ends) cost no thread
// each either, and each connection reports its failed write once, not once for every reply still
// queued behind it.
TEST_F(IPCConnectionTest, ClientsThatLeaveWithRepliesWaitingCostOneReportAndNoThreadEach) {
  constexpr int clients = 32;
  constexpr int queuedBehind = 64;
  delegate->wantsSuccesses = false;
  const long before = threadsOfThisProcess();
  std::vector<SilentClient> silent = silentClients(clients, delegate, callbackQueue, megabyteReply());
  const auto small = std::make_shared<const IPCMessage>(json{{"method", "preferences"}});
  for (SilentClient& each : silent) {
    for (int reply = 0; reply < queuedBehind; ++reply) {
      each.connection->scheduleResponse(small);
    }
  }
  // The workers that made the first tries end once idle; the one thread that waits for room
  // stays.
  ASSERT_TRUE(eventually([&] { return threadsOfThisProcess() <= before + 1; }))
      << threadsOfThisProcess() << " threads, " << before << " before";
  const long waiting = threadsOfThisProcess();

  for (SilentClient& each : silent) {
    ::close(each.clientFd);
  }
  long peak = waiting;
  EXPECT_TRUE(eventually([&] {
    peak = std::max(peak, threadsOfThisProcess());
    return delegate->events().size() >= static_cast<std::size_t>(clients);
  }));
  // Reports of the replies behind would follow within moments.
  for (int look = 0; look < 20; ++look) {
    peak = std::max(peak, threadsOfThisProcess());
    std::this_thread::sleep_for(10ms);
  }
  callbackQueue->sync([] {});
  EXPECT_EQ(delegate->events().size(), static_cast<std::size_t>(clients));
  // The thread that waited carries on; the reports take the callback queue's one worker.
  EXPECT_LE(peak, waiting + 2) << waiting << " threads before the clients left";
  for (SilentClient& each : silent) {
    each.connection->stop();
    each.server->close();
  }
}

} // namespace
} // namespace lmr::ipctest
