#include "foundation/IPCConnection.h"

#include "IPCConnectionFixture.h"
#include "support/DaemonSeams.h"
#include "support/FakeProcessIdentity.h"
#include "support/FakeSearchPaths.h"
#include "support/LogCapture.h"
#include "support/ScopedPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lmr::ipctest {
namespace {

// The connection of IPCConnectionTest, with logging switched on before it starts.
class IPCConnectionLogTest : public IPCConnectionTest {
protected:
  IPCConnectionLogTest() {
    test::actAsTheDaemonIn(platform_, root_);
    capture_.emplace(root_);
  }

  std::vector<std::string> messagesStartingWith(std::string_view start) const {
    std::vector<std::string> found;
    for (const std::string& message : capture_->messages()) {
      if (message.starts_with(start)) {
        found.push_back(message);
      }
    }
    return found;
  }

  test::TempDir root_;
  test::ScopedPlatform platform_;
  std::optional<test::LogCapture> capture_;
};

TEST_F(IPCConnectionLogTest, ARequestAndItsReplyLogEveryStep) {
  const json request = {{"method", "getPreferences"}};
  const std::string bytes = request.dump() + "\n";
  sendInItsOwnRead(bytes);
  ASSERT_EQ(delegate->waitForEvents(1).size(), 1u);
  const json reply = {{"method", "preferences"}, {"parameters", json::object()}};
  connection->scheduleResponse(reply);
  ASSERT_EQ(delegate->waitForEvents(2).size(), 2u);

  const auto messages = capture_->messages();
  const auto has = [&](const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  };
  EXPECT_TRUE(has("\"Schedule read enter\""));
  EXPECT_TRUE(has("\"Before readQueue async\""));
  EXPECT_TRUE(has("\"Before read data\""));
  EXPECT_TRUE(has("Read data: Optional(\"\")"));
  EXPECT_TRUE(has("Bytes read: " + std::to_string(bytes.size()) + ", read data: Optional(" +
                  quotedDebugString(bytes) + ")"));
  EXPECT_TRUE(has("\"Before delegate connection 1\""));
  EXPECT_TRUE(has("Transmit " + request.dump() + " to delegate"));
  EXPECT_TRUE(has("Enter to scheduleResponse: " + reply.dump()));
  EXPECT_TRUE(has("JSON : " + reply.dump()));
  EXPECT_TRUE(messagesStartingWith("Error decoding read data: ").empty());
}

TEST_F(IPCConnectionLogTest, BytesThatAreNotUTF8AreLoggedAsNil) {
  sendInItsOwnRead("\xff\n");
  sendMarkerAndWait(0);
  EXPECT_EQ(messagesStartingWith("Bytes read: 2, read data: "),
            std::vector<std::string>{"Bytes read: 2, read data: nil"});
}

struct DecodeErrorCase {
  std::string name;
  std::vector<std::string> chunks;
  std::size_t errors;
  std::vector<json> delivered = {};
};

void PrintTo(const DecodeErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class IPCConnectionDecodeErrorTest : public IPCConnectionLogTest,
                                     public ::testing::WithParamInterface<DecodeErrorCase> {};

TEST_P(IPCConnectionDecodeErrorTest, LogsOneLinePerDroppedPieceAndReadsOn) {
  auto expected = GetParam().delivered;
  expected.push_back(marker);
  EXPECT_EQ(deliveredFrom(GetParam().chunks, GetParam().delivered.size()), expected);
  EXPECT_EQ(messagesStartingWith("Error decoding read data: ").size(), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, IPCConnectionDecodeErrorTest,
    ::testing::Values(DecodeErrorCase{"InvalidUTF8", {"{\"method\":\"\xc3\x28\"}\n"}, 1},
                      DecodeErrorCase{"Array", {"[{\"method\":\"quit\"}]\n"}, 1},
                      DecodeErrorCase{"Malformed", {"{\"method\"\n"}, 1},
                      DecodeErrorCase{"TwoBadPiecesInOneRead", {"1\nnull\n"}, 2},
                      DecodeErrorCase{"TooDeep", {"{\"a\":" + std::string(600, '[') + "\n"}, 1},
                      DecodeErrorCase{"BlankLine", {"   ", "\n"}, 1},
                      DecodeErrorCase{"SplitRequestIsNoError",
                                      {"{\"method\":", "\"quit\"}\n"},
                                      0,
                                      {{{"method", "quit"}}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(IPCConnectionLogTest, OversizeLineIsLoggedOnce) {
  std::thread writer([&] {
    EXPECT_FALSE(client->writeAll(std::string(IPCConnection::maxRequestLength + 1, 'x')));
    EXPECT_FALSE(client->writeAll(std::string(1024, 'x') + "\n" + marker.dump() + "\n"));
  });
  const auto events = delegate->waitForEvents(1, longestLinePatience);
  if (events.empty()) {
    client->shutdown(); // lets the writer give up instead of blocking the test forever
  }
  writer.join();

  EXPECT_EQ(messagesOf(events), std::vector<json>{marker});
  const auto errors = messagesStartingWith("Error decoding read data: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(std::to_string(IPCConnection::maxRequestLength)), std::string::npos);
}

TEST_F(IPCConnectionLogTest, PeerClosingMidRequestLogsTheLostBytes) {
  sendInItsOwnRead(R"({"method":"sc)");
  client->close();

  ASSERT_TRUE(readCycleEnded());
  callbackQueue->sync([] {});
  const auto events = delegate->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ReadFailed>(events[0]));
  EXPECT_EQ(messagesStartingWith("Error decoding read data: ").size(), 1u);
}

// Short replies, as most are, count for what they hold besides their text: one read of
// thousands of requests from a client that never reads is handed over only up to the cap, the
// rest waits in the bytes read until the replies drain.
TEST_F(IPCConnectionLogTest, ManyShortRequestsOfOneClientThatNeverReadsAreHandedOverUpToTheCap) {
  const json reply = {{"method", "cleaningHistory"}, {"parameters", {{"modules", json::array()}}}};
  answerEveryRequestWith(reply);
  constexpr std::size_t requests = 20000;
  const std::string all = requestLines({{"method", "getCleaningHistory"}}, requests);
  std::thread writer([&] { EXPECT_FALSE(client->writeAll(all)); });

  // Thousands of requests are handled before the cap is reached: seconds of work with the
  // sanitizers, and several times that on a loaded machine.
  EXPECT_TRUE(eventually([&] { return !messagesStartingWith("Reading paused: ").empty(); },
                         test::programPatience, 20ms));
  const std::size_t cap = IPCConnection::maxOutgoingBytes /
                          (reply.dump().size() + IPCConnection::outgoingOverheadPerMessage);
  // Besides those waiting, the replies the socket took.
  int inSocket = 0;
  ASSERT_EQ(::ioctl(clientFd, FIONREAD, &inSocket), 0);
  EXPECT_LE(delegate->events().size(),
            cap + static_cast<std::size_t>(inSocket) / reply.dump().size() + 2);

  const std::size_t replyBytes = requests * reply.dump().size();
  EXPECT_EQ(readReplies(replyBytes).size(), replyBytes);
  writer.join();
  EXPECT_EQ(delegate->waitForEvents(requests).size(), requests);
}

// The connections of one user share one budget for the replies waiting for their clients: while
// one client's replies use it up, another connection of the same user hands over nothing.
TEST_F(IPCConnectionLogTest, RepliesWaitingForOneConnectionPauseTheOthersSharingTheirBudget) {
  const auto budget = std::make_shared<ByteBudget>(256 * 1024);
  const auto pair = [&] {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto serving =
        IPCConnection::make(std::make_shared<UnixSocket>(fds[1]), delegate, callbackQueue);
    serving->limitOutgoingBytes(budget);
    serving->start();
    return std::pair(std::make_shared<UnixSocket>(fds[0]), serving);
  };
  const auto [floodingClient, flooding] = pair();
  const auto [otherClient, other] = pair();
  const json big = {{"method", "scanResults"}, {"text", std::string(64 * 1024, 'r')}};
  answerEveryRequestWith(big);
  constexpr std::size_t floodRequests = 16;
  const std::string flood = requestLines({{"method", "scan"}}, floodRequests);
  const std::string pausedLine = "Reading paused: ";
  const auto pausedForTheUser = [&] {
    std::size_t count = 0;
    for (const std::string& message : messagesStartingWith(pausedLine)) {
      count += message.ends_with("wait for the clients of this user to read them") ? 1 : 0;
    }
    return count;
  };
  // The flood's writer may still fill the socket after its reader first pauses, and give back
  // budget for a request more of the flood; the other connection's request is the one checked.
  const json otherRequest = {{"method", "scan"}, {"from", "the other client"}};
  const auto otherHandedOver = [&] {
    for (const Event& event : delegate->events()) {
      const auto* received = std::get_if<Received>(&event);
      if (received != nullptr && received->message == otherRequest) {
        return true;
      }
    }
    return false;
  };
  ASSERT_FALSE(floodingClient->writeAll(flood));
  ASSERT_TRUE(eventually([&] { return pausedForTheUser() >= 1; }, test::patience, 20ms));

  ASSERT_FALSE(otherClient->writeAll(otherRequest.dump() + "\n"));
  EXPECT_TRUE(eventually([&] { return pausedForTheUser() >= 2; }, test::patience, 20ms));
  EXPECT_FALSE(otherHandedOver());

  // Once the flood's replies are read, the other connection's request goes through too.
  std::string read;
  const std::size_t floodBytes = floodRequests * big.dump().size();
  while (read.size() < floodBytes) {
    if (floodingClient->read(read).count == 0) {
      break;
    }
  }
  EXPECT_EQ(read.size(), floodBytes);
  EXPECT_EQ(delegate->waitForEvents(floodRequests + 1).size(), floodRequests + 1);
  EXPECT_TRUE(otherHandedOver());
  flooding->stop();
  other->stop();
  EXPECT_TRUE(eventually([&] { return flooding.use_count() == 1 && other.use_count() == 1; }));
}

// A reply made off the callback queue (a scan's) is made only once the replies waiting for the
// user's clients leave room in their budget, and counts in it from the moment it is made: clients
// that never read cannot have one large reply after another made for them.
TEST_F(IPCConnectionLogTest, AReplyIsMadeOnlyOnceTheUsersWaitingRepliesLeaveRoomAndCountsOnceMade) {
  const auto budget = std::make_shared<ByteBudget>(1000);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const auto peer = std::make_shared<UnixSocket>(fds[0]);
  const auto serving =
      IPCConnection::make(std::make_shared<UnixSocket>(fds[1]), delegate, callbackQueue);
  serving->limitOutgoingBytes(budget);
  serving->start();
  const auto waitsLogged = [&] {
    return messagesStartingWith(
               "Reply waits: 1000 bytes wait for the clients of this user to read them")
        .size();
  };

  // Replies of another connection of the user use the budget up.
  budget->charge(1000);
  std::atomic<bool> made{false};
  std::thread maker([&] {
    serving->waitForReplyRoom();
    made = true;
  });
  ASSERT_TRUE(eventually([&] { return waitsLogged() == 1; }, test::patience, 20ms));
  EXPECT_FALSE(made.load());
  budget->give(1000);
  maker.join();
  EXPECT_TRUE(made.load());

  {
    const ByteBudget::Reservation counted = serving->countReplyMade(600);
    EXPECT_EQ(budget->used(), 600u);
  }
  EXPECT_EQ(budget->used(), 0u);

  // stop() ends a wait too: the reply of a client that has gone is not held back.
  budget->charge(1000);
  std::thread stopped([&] { serving->waitForReplyRoom(); });
  ASSERT_TRUE(eventually([&] { return waitsLogged() == 2; }, test::patience, 20ms));
  serving->stop();
  stopped.join();
  budget->give(1000);
  EXPECT_TRUE(eventually([&] { return serving.use_count() == 1; }));
}

} // namespace
} // namespace lmr::ipctest
