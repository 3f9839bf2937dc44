// Replies made while a request is answered: the thread that read the request writes them once it
// leaves the callback queue, and hands whatever does not fit to the write queue.

#include "foundation/IPCConnection.h"

#include "IPCConnectionFixture.h"
#include "dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lmr::ipctest {
namespace {

std::size_t writesOf(const std::vector<Event>& events) {
  std::size_t count = 0;
  for (const Event& event : events) {
    count += std::holds_alternative<Wrote>(event) ? 1 : 0;
  }
  return count;
}

TEST_F(IPCConnectionTest, RepliesLargerThanTheSocketTakesArriveWholeAndInOrder) {
  // Together far more than a socket buffer holds, so the answering thread fills it and the write
  // queue finishes the first reply and writes the rest.
  std::vector<json> replies;
  for (const char letter : {'a', 'b', 'c'}) {
    replies.push_back({{"method", "scanResults"}, {"text", std::string(300 * 1024, letter)}});
  }
  replies.push_back(quit);
  delegate->onMessage = [&](const std::shared_ptr<IPCConnection>& answering, const json&) {
    for (const json& reply : replies) {
      answering->scheduleResponse(reply);
    }
  };
  ASSERT_FALSE(client->writeAll(scan.dump() + "\n"));

  std::string expected;
  for (const json& reply : replies) {
    expected += reply.dump();
  }
  EXPECT_EQ(readReplies(expected.size()), expected);
  const auto events = delegate->waitForEvents(1 + replies.size());
  ASSERT_EQ(events.size(), 1 + replies.size());
  for (std::size_t index = 1; index < events.size(); ++index) {
    ASSERT_TRUE(std::holds_alternative<Wrote>(events[index]));
    EXPECT_FALSE(std::get<Wrote>(events[index]).error);
  }
}

TEST_F(IPCConnectionTest, AReplyToAPeerThatLeftIsReportedOnceAsAWriteError) {
  // The reply is made only once the peer has gone: a reply written before it closes would
  // succeed, and its close would then reset the connection instead.
  dispatch::Semaphore peerGone(0);
  delegate->onMessage = [&](const std::shared_ptr<IPCConnection>& answering, const json&) {
    peerGone.wait();
    answering->scheduleResponse(quit);
  };
  ASSERT_FALSE(client->writeAll(scan.dump() + "\n"));
  client->close();
  peerGone.signal();

  // The request, the failed write and the end of the stream, the last two in either order.
  const auto events = delegate->waitForEvents(3);
  ASSERT_TRUE(readCycleEnded());
  callbackQueue->sync([] {});
  ASSERT_EQ(delegate->events().size(), 3u);
  EXPECT_EQ(writesOf(events), 1u);
  for (const Event& event : events) {
    if (const auto* wrote = std::get_if<Wrote>(&event)) {
      ASSERT_TRUE(wrote->error);
      EXPECT_EQ(wrote->error->socketError.code, EPIPE);
    }
  }
}

// `echo request | socat`: the peer closes its sending side right after its request and waits for
// the reply, which comes later from elsewhere (a scan, a store read). The end of the peer's input
// is reported only once that reply is written.
TEST_F(IPCConnectionTest, APeerThatStopsSendingHearsTheEndAfterTheRepliesItAwaits) {
  std::shared_ptr<IPCConnection::PendingReply> pending;
  delegate->onMessage = [&](const std::shared_ptr<IPCConnection>& answering, const json&) {
    pending = answering->awaitReply();
  };
  ASSERT_FALSE(client->writeAll(scan.dump() + "\n"));
  ASSERT_EQ(::shutdown(clientFd, SHUT_WR), 0);

  ASSERT_EQ(delegate->waitForEvents(1).size(), 1u);
  // The read cycle is over once only the test and the awaited reply hold the connection.
  ASSERT_TRUE(eventually([&] { return connection.use_count() == 2; }));
  callbackQueue->sync([] {});
  callbackQueue->sync([] {});
  ASSERT_EQ(delegate->events().size(), 1u) << "the end was reported with a reply still awaited";

  const json reply = {{"method", "scanResults"}, {"text", std::string(300 * 1024, 'r')}};
  callbackQueue->async([&, reply] {
    connection->scheduleResponse(reply);
    pending.reset();
  });
  EXPECT_EQ(readReplies(reply.dump().size()), reply.dump());

  const auto events = delegate->waitForEvents(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Wrote>(events[1]));
  ASSERT_TRUE(std::holds_alternative<ReadFailed>(events[2]));
  EXPECT_EQ(std::get<ReadFailed>(events[2]).error, SocketError::notConnected());
}

TEST_F(IPCConnectionTest, APeerThatIsStillThereHasNotLeft) {
  ASSERT_EQ(messagesOf(sendMarkerAndWait(0)).size(), 1u);
  callbackQueue->sync([] {});
  EXPECT_FALSE(connection->peerHasLeft());
  // Nor one that only stopped sending while its reply is being written.
  // The request is held in its handler: a block queued ahead of it could be run by the
  // connection's own reader, which drains the queue, and then nothing would read the request.
  dispatch::Semaphore release(0);
  delegate->onMessage = [&](const std::shared_ptr<IPCConnection>& answering, const json&) {
    release.wait();
    answering->scheduleResponse(json{{"method", "preferences"}});
  };
  sendInItsOwnRead(scan.dump() + "\n");
  ASSERT_EQ(::shutdown(clientFd, SHUT_WR), 0);
  EXPECT_FALSE(connection->peerHasLeft());
  release.signal();
  EXPECT_TRUE(eventually([&] { return connection->peerHasLeft(); }));
}

} // namespace
} // namespace lmr::ipctest
