/*
 * End-to-end tests that drive the daemon over its socket with JSON requests. They check that a
 * cleaning-history request on a new store gets an empty module list, and that reported events are
 * stored without any reply. Each test starts the daemon and connects a client. It shuts the daemon
 * down before it checks the daemon's log or reads the store back through LMRData under a
 * ScopedRoot of the test's root.
 */
#include "LMRdFixture.h"

#include "platform/FileSystemRoot.h"
#include "store/LMRData.h"
#include "support/ScopedRoot.h"

#include <algorithm>

namespace lmr::test {
namespace {

using nlohmann::json;

TEST_F(LMRdTest, CleaningHistoryOfANewStoreHasNoModules) {
  startDaemon();
  ProtocolClient client = connect();

  ASSERT_TRUE(client.send(request("getCleaningHistory")));
  const auto reply = client.receive();

  ASSERT_TRUE(reply.has_value()) << client.error();
  // A new store has no modules, so the parameters hold an empty array rather than leaving the key
  // out.
  EXPECT_EQ(*reply,
            (json{{"method", "cleaningHistory"}, {"parameters", {{"modules", json::array()}}}}));
  shutdownDaemon();
  // The log is read only after shutdown, and the daemon writes the method name in quotes.
  EXPECT_TRUE(daemon_.logged("\"getCleaningHistory\""));
}

// Events are stored and never answered; one without a string action, category or name is
// dropped.
TEST_F(LMRdTest, ReportedEventsAreStoredWithoutAReply) {
  startDaemon();
  ProtocolClient client = connect();

  ASSERT_TRUE(client.send(
      request("reportEvent",
              {{"action", "click"}, {"category", "ui"}, {"name", "clean"}, {"value", "7"}})));
  ASSERT_TRUE(client.send(
      request("reportEvent", {{"action", "open"}, {"category", "menu"}, {"name", "main"}})));
  // The name is the number 42, not a string, so this event is dropped.
  ASSERT_TRUE(client.send(
      request("reportEvent", {{"action", "open"}, {"category", "menu"}, {"name", 42}})));
  // This event has no parameters at all, so it is dropped too.
  ASSERT_TRUE(client.send(request("reportEvent")));
  // None of the four events gets an answer, whether it is stored or dropped.
  EXPECT_TRUE(messagesBeforeSentinel(client).empty());
  shutdownDaemon();

  // Points LMRData at the folder the daemon used, so it reads the store the daemon wrote.
  const ScopedRoot root(root_.path());
  LMRData store;
  std::vector<MOReportedEvents> events;
  for (const StoredRow& row : store.read(LMRData::entityNames.reportedEvents)) {
    events.push_back(std::get<MOReportedEvents>(row));
  }
  // Only the two well-formed events are stored, in the order they were sent.
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].action, "click");
  EXPECT_EQ(events[0].category, "ui");
  EXPECT_EQ(events[0].name, "clean");
  EXPECT_EQ(events[0].value, "7");
  EXPECT_EQ(events[1].name, "main");
  // The second event was sent without a value and is stored with an empty one.
  EXPECT_EQ(events[1].value, "");
  EXPECT_TRUE(events[1].created.has_value());
  const std::vector<std::string> log = daemon_.logMessages();
  // Two stored events give two enter/exit pairs of the queue sync; the dropped events add none.
  EXPECT_EQ(std::count(log.begin(), log.end(), "\"Enter lmrQueue sync\""), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "\"Exit after lmrQueue sync \""), 2);
}

} // namespace
} // namespace lmr::test
