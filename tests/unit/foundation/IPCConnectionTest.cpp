/*
 * Tests how IPCConnection turns bytes written by a peer socket into delivered JSON requests, and
 * how its replies and failures reach the delegate. A parameterised suite feeds chunked input and
 * compares what the delegate records against a list that ends with the fixture's marker request.
 * Other tests close either end, stop the connection, clear the delegate or overflow the line
 * length, and each checks the exact sequence of recorded events. Tests that count the whole event
 * list first wait for the read cycle to end, then run an empty sync on the serial callback queue
 * so that every report already queued has been delivered.
 */
#include "foundation/IPCConnection.h"

#include "IPCConnectionFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace lmr::ipctest {
namespace {

// One input stream and the requests it must produce, in order; the name labels the generated test
// and its failure messages.
struct FramingCase {
  std::string name;
  // Each chunk reaches the connection in a read of its own.
  std::vector<std::string> chunks;
  // Objects the delegate must receive; an empty list means every line in chunks is dropped.
  std::vector<json> delivered;
};

// Lets gtest print a case by its name instead of dumping its raw bytes.
void PrintTo(const FramingCase& c, std::ostream* os) {
  *os << c.name;
}

class IPCConnectionFramingTest : public IPCConnectionTest,
                                 public ::testing::WithParamInterface<FramingCase> {};

TEST_P(IPCConnectionFramingTest, DeliversEachCompleteObjectOnceInOrder) {
  // The marker goes out after the chunks. Expecting it right after the delivered objects shows
  // that none of them was lost, duplicated or reordered ahead of it.
  auto expected = GetParam().delivered;
  expected.push_back(marker);
  EXPECT_EQ(deliveredFrom(GetParam().chunks, GetParam().delivered.size()), expected);
}

// The innermost value sits depth+1 levels deep: the object plus depth arrays. For example, depth 2
// gives {"a":[[]]} and a newline.
std::string deeplyNested(int depth) {
  return R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}\n";
}

// CharacterSplitBetweenReads cuts a two-byte UTF-8 character between reads. The nesting cases
// straddle maxRequestDepth: the object with maxRequestDepth arrays is dropped, and the one with
// one array fewer is delivered.
INSTANTIATE_TEST_SUITE_P(
    Reads, IPCConnectionFramingTest,
    ::testing::Values(
        FramingCase{"OneRequest", {scan.dump() + "\n"}, {scan}},
        FramingCase{
            "TwoRequestsInOneRead", {scan.dump() + "\n" + quit.dump() + "\n"}, {scan, quit}},
        FramingCase{"RequestSplitOverThreeReads",
                    {R"({"method":)", R"("scan","parameters":{"moduleName")", ":\"System\"}}\n"},
                    {scan}},
        FramingCase{"CharacterSplitBetweenReads",
                    {"{\"method\":\"caf\xc3", "\xa9\"}\n"},
                    {{{"method", "caf\xc3\xa9"}}}},
        FramingCase{"EmptyLinesSkipped", {"\n\n" + quit.dump() + "\n\n"}, {quit}},
        FramingCase{"InvalidUTF8LineDroppedOthersDelivered",
                    {scan.dump() + "\n{\"method\":\"\xff\xfe\"}\n" + quit.dump() + "\n"},
                    {scan, quit}},
        FramingCase{"ArrayDropped", {"[1,2]\n"}, {}},
        FramingCase{"ScalarDropped", {"\"scan\"\n"}, {}},
        FramingCase{"MalformedDropped", {"{\"method\":}\n", quit.dump() + "\n"}, {quit}},
        FramingCase{"DeepNestingDropped",
                    {deeplyNested(IPCConnection::maxRequestDepth), quit.dump() + "\n"},
                    {quit}},
        FramingCase{"NestingAtTheLimitDelivered",
                    {deeplyNested(IPCConnection::maxRequestDepth - 1)},
                    {json::parse(deeplyNested(IPCConnection::maxRequestDepth - 1))}}),
    [](const auto& info) { return info.param.name; });

// A line one byte past maxRequestLength must be discarded up to its newline, and the request after
// it must still be delivered.
TEST_F(IPCConnectionTest, OversizeLineIsDroppedAndTheNextRequestDelivered) {
  // The writes run on another thread because a flood this large can fill the socket buffer and
  // wait for the connection to read.
  std::thread writer([&] {
    const std::string flood(IPCConnection::maxRequestLength + 1, 'x');
    EXPECT_FALSE(client->writeAll(flood));
    // The flood has no newline, so this text still belongs to the oversize line; only the scan
    // after its newline is a new request.
    EXPECT_FALSE(client->writeAll("still the same line\n" + scan.dump() + "\n"));
  });
  // Waits only for the one request that should survive; an empty result means it did not arrive
  // within longestLinePatience.
  const auto events = delegate->waitForEvents(1, longestLinePatience);
  if (events.empty()) {
    client->shutdown(); // lets the writer give up instead of blocking the test forever
  }
  writer.join();

  EXPECT_EQ(messagesOf(events), std::vector<json>{scan});
  // The marker sent afterwards proves that nothing else, such as the tail of the long line, was
  // delivered late.
  EXPECT_EQ(messagesOf(sendMarkerAndWait(1)), (std::vector<json>{scan, marker}));
}

// Whichever end closes, the cycle ends with one "not connected" report.
class IPCConnectionCloseTest : public IPCConnectionTest,
                               public ::testing::WithParamInterface<bool> {};

// A true parameter closes the connection's own socket; false closes the client end.
TEST_P(IPCConnectionCloseTest, IsReportedOnceAndEndsTheCycle) {
  (GetParam() ? server : client)->close();

  ASSERT_TRUE(readCycleEnded());
  // An empty synchronous block on the serial queue returns only after every callback queued before
  // it has run.
  callbackQueue->sync([] {});
  const auto events = delegate->events();
  // Exactly one report: the cycle does not keep reading and failing once the socket is gone.
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ReadFailed>(events[0]));
  EXPECT_EQ(std::get<ReadFailed>(events[0]).error, SocketError::notConnected());
}

INSTANTIATE_TEST_SUITE_P(Ends, IPCConnectionCloseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // These names become the test names, in place of 0 and 1.
                           return info.param ? "OwnerClosesTheSocket" : "PeerCloses";
                         });

TEST_F(IPCConnectionTest, ReadErrorIsReportedAndReadingGoesOn) {
  // Closing with a reply left unread resets the connection: the next read fails with
  // ECONNRESET, and the one after it finds the peer gone.
  connection->scheduleResponse(quit);
  // Waiting for the reply's write report makes sure the reply is sitting unread in the client
  // before it closes.
  ASSERT_EQ(delegate->waitForEvents(1).size(), 1u);
  client->close();

  ASSERT_TRUE(readCycleEnded());
  callbackQueue->sync([] {});
  const auto events = delegate->events();
  // The write report comes first, then the reset and then not connected, so reading went on after
  // the first failure.
  ASSERT_EQ(events.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<ReadFailed>(events[1]));
  EXPECT_EQ(std::get<ReadFailed>(events[1]).error.code, ECONNRESET);
  ASSERT_TRUE(std::holds_alternative<ReadFailed>(events[2]));
  EXPECT_EQ(std::get<ReadFailed>(events[2]).error, SocketError::notConnected());
}

// Replies are written back to back with no newline, so the client receives exactly the two compact
// dumps concatenated.
TEST_F(IPCConnectionTest, RepliesAreCompactJSONWithoutTerminator) {
  const json preferences = {{"method", "preferences"},
                            {"parameters", {{"bigFilesMinSize", 1024}, {"names", {"a", "b"}}}}};
  connection->scheduleResponse(preferences);
  connection->scheduleResponse(quit);

  const std::string expected = preferences.dump() + quit.dump();
  EXPECT_EQ(readReplies(expected.size()), expected);
  const auto events = delegate->waitForEvents(2);
  ASSERT_EQ(events.size(), 2u);
  for (const Event& event : events) {
    ASSERT_TRUE(std::holds_alternative<Wrote>(event));
    // An empty error means the write succeeded.
    EXPECT_FALSE(std::get<Wrote>(event).error);
  }
}

TEST_F(IPCConnectionTest, ADelegateThatWantsOnlyFailuresHearsNoSuccessfulWrite) {
  // With wantsSuccesses off, the first reply's successful write must produce no event.
  delegate->wantsSuccesses = false;
  connection->scheduleResponse(quit);
  EXPECT_EQ(readReplies(quit.dump().size()), quit.dump());
  // Written after the first, so its report would follow the first one's: the peer has gone,
  // which the delegate hears first.
  client->close();
  ASSERT_TRUE(readCycleEnded());
  connection->scheduleResponse(quit);

  const auto events = delegate->waitForEvents(2);
  callbackQueue->sync([] {});
  // Only two events arrive: the read failure from the closed peer and the failed second write. The
  // first write went unreported.
  ASSERT_EQ(delegate->events().size(), 2u);
  ASSERT_TRUE(std::holds_alternative<Wrote>(events[1]));
  EXPECT_TRUE(std::get<Wrote>(events[1]).error);
}

TEST_F(IPCConnectionTest, ReplyAfterPeerClosedReportsOneWriteError) {
  client->close();
  ASSERT_TRUE(readCycleEnded());
  connection->scheduleResponse(quit);

  const auto events = delegate->waitForEvents(2);
  callbackQueue->sync([] {});
  ASSERT_EQ(delegate->events().size(), 2u);
  ASSERT_TRUE(std::holds_alternative<Wrote>(events[1]));
  const auto& error = std::get<Wrote>(events[1]).error;
  ASSERT_TRUE(error);
  // EPIPE shows that the write failed because the peer had closed.
  EXPECT_EQ(error->socketError.code, EPIPE);
}

// Text that is not UTF-8 in a reply costs the client nothing but the bad bytes, each written as
// U+FFFD; the reply goes out.
TEST_F(IPCConnectionTest, AReplyWithTextThatIsNotUTF8IsWrittenWithReplacements) {
  connection->scheduleResponse({{"method", "b\xff.txt"}});

  // The byte \xff is replaced by EF BF BD, the UTF-8 encoding of U+FFFD.
  const std::string expected = "{\"method\":\"b\xEF\xBF\xBD.txt\"}";
  EXPECT_EQ(readReplies(expected.size()), expected);
  const auto events = delegate->waitForEvents(1);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Wrote>(events[0]));
  EXPECT_FALSE(std::get<Wrote>(events[0]).error);
}

TEST_F(IPCConnectionTest, StopEndsABlockedReadQuietly) {
  sendInItsOwnRead(scan.dump() + "\n");
  ASSERT_EQ(delegate->waitForEvents(1).size(), 1u);

  connection->stop();

  ASSERT_TRUE(readCycleEnded());
  callbackQueue->sync([] {});
  // Only the scan's event remains: stopping reports no read failure.
  EXPECT_EQ(delegate->events().size(), 1u);
  // The client sees the end of the stream.
  std::string rest;
  // A read of zero bytes is end of stream at the client.
  EXPECT_EQ(client->read(rest).count, 0u);
}

TEST_F(IPCConnectionTest, ClearedDelegateHearsNothing) {
  // With no delegate, requests, replies and the peer's close all go unreported, and nothing may
  // crash.
  connection->setDelegate(nullptr);
  EXPECT_EQ(connection->delegate(), nullptr);
  sendInItsOwnRead(scan.dump() + "\n");
  connection->scheduleResponse(quit);
  EXPECT_EQ(readReplies(quit.dump().size()), quit.dump());
  client->close();

  ASSERT_TRUE(readCycleEnded());
  callbackQueue->sync([] {});
  EXPECT_TRUE(delegate->events().empty());
}

TEST(IPCConnectionClosedSocketTest, ReadOfAClosedSocketIsReportedOnceWithoutSpinning) {
  // Every read of a closed socket fails at once; the cycle must not go round on it.
  auto pair = UnixSocket::socketPair();
  ASSERT_TRUE(pair.has_value());
  auto socket = pair->second;
  // The socket is closed before the connection starts, so the very first read fails.
  socket->close();
  auto delegate = std::make_shared<RecordingDelegate>();
  auto callbackQueue = dispatch::Queue::serial(callbackLabel);
  auto connection = IPCConnection::make(socket, delegate, callbackQueue);
  connection->start();

  // The count falls to 1 once the connection's own tasks have released their references; otherwise
  // the test fails.
  ASSERT_TRUE(eventually([&] { return connection.use_count() == 1; }));
  callbackQueue->sync([] {});
  const auto events = delegate->events();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ReadFailed>(events[0]));
  EXPECT_EQ(std::get<ReadFailed>(events[0]).error, SocketError::notConnected());
}

TEST(IPCConnectionOverPathTest, RequestsInRepliesOut) {
  test::TempDir dir;
  // The listener is bound to a real filesystem path in a temporary directory, with a backlog of 4.
  auto listener = platform::UnixListener::listen(dir.path("lmr.socket"), 4);
  ASSERT_TRUE(listener.has_value()) << listener.error().description();
  auto client = UnixSocket::connectTo(dir.path("lmr.socket"));
  ASSERT_TRUE(client.has_value()) << client.error().description();
  auto accepted = (*listener)->accept();
  ASSERT_TRUE(accepted.has_value()) << accepted.error().description();

  auto delegate = std::make_shared<RecordingDelegate>();
  auto connection =
      IPCConnection::make(*accepted, delegate, dispatch::Queue::serial(callbackLabel));
  connection->start();
  ASSERT_FALSE((*client)->writeAll(scan.dump() + "\n" + quit.dump() + "\n"));
  EXPECT_EQ(messagesOf(delegate->waitForEvents(2)), (std::vector<json>{scan, quit}));

  const json reply = {{"method", "scanResults"}, {"parameters", {{"moduleSize", 42}}}};
  connection->scheduleResponse(reply);
  std::string received;
  // A single read may return only part of the reply, so reading repeats until all of its bytes
  // have arrived.
  while (received.size() < reply.dump().size()) {
    const auto result = (*client)->read(received);
    ASSERT_FALSE(result.error);
    ASSERT_GT(result.count, 0u);
  }
  EXPECT_EQ(json::parse(received), reply);

  connection->stop();
  (*accepted)->close();
  // After stop and close, nothing but the test may still hold the connection.
  EXPECT_TRUE(eventually([&] { return connection.use_count() == 1; }));
}

} // namespace
} // namespace lmr::ipctest
