#include "foundation/IPCConnection.h"

#include "IPCConnectionFixture.h"
#include "support/FakeProcessIdentity.h"
#include "support/FakeSearchPaths.h"
#include "support/LogCapture.h"
#include "support/ScopedPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace lmr::ipctest {
namespace {

// The connection of IPCConnectionTest, with logging switched on before it starts.
class IPCConnectionLogTest : public IPCConnectionTest {
protected:
  IPCConnectionLogTest() {
    auto searchPaths = std::make_shared<test::FakeSearchPaths>();
    searchPaths->set(platform::SearchPathDirectory::applicationSupport, platform::localDomainMask,
                     {URL::fileURL(root_.path("Library/Application Support"), true)});
    platform_.setSearchPaths(searchPaths);
    platform_.setProcessIdentity(std::make_shared<test::FakeProcessIdentity>(
        "root", URL::fileURL(root_.path("var/root"), true), "LMRd"));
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
  const auto events = delegate->waitForEvents(1);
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

} // namespace
} // namespace lmr::ipctest
