#include "LMRdFixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lmr::test {
namespace {

using nlohmann::json;

TEST_F(LMRdTest, AnswersTwoRequestsOfOneWriteInOrder) {
  startDaemon();
  ProtocolClient client = connect();

  ASSERT_TRUE(client.sendRaw("{\"method\":\"getPreferences\"}\n"
                             "{\"method\":\"getCleaningHistory\"}\n"));

  const auto first = client.receive();
  const auto second = client.receive();
  ASSERT_TRUE(first && second) << client.error();
  EXPECT_EQ((*first)["method"], "preferences");
  EXPECT_EQ((*second)["method"], "cleaningHistory");
}

// Reply and push names, and the two declared requests nothing serves, are only logged.
TEST_F(LMRdTest, AReplyNameIsLoggedAsNotImplementedAndNotAnswered) {
  startDaemon();
  ProtocolClient client = connect();

  for (const std::string name : {"scanResults", "preferences", "backgroundScan", "userLanguages",
                                 "backgroundScanResults", "cleaningHistory", "purgeResults"}) {
    ASSERT_TRUE(client.send(request(name)));
  }

  // Both names can be answers as well, so both kinds of answer are checked for extras.
  ASSERT_TRUE(client.send(request("getPreferences")));
  ASSERT_TRUE(client.send(request("getCleaningHistory")));
  const auto first = client.receive();
  const auto second = client.receive();
  ASSERT_TRUE(first && second) << client.error();
  EXPECT_EQ((*first)["method"], "preferences");
  EXPECT_EQ((*second)["method"], "cleaningHistory");
  EXPECT_TRUE(messagesBeforeSentinel(client).empty());
  shutdownDaemon();
  std::size_t notImplemented = 0;
  for (const std::string& line : daemon_.logMessages()) {
    notImplemented += line == "\"Command not implemented\"" ? 1 : 0;
  }
  EXPECT_EQ(notImplemented, 7U);
}

// Requests whose method is missing, not a string, unknown or written in other letter case are
// dropped without a word to the client, and the connection goes on.
TEST_F(LMRdTest, UnknownOrMiscasedMethodsAreIgnoredAndTheConnectionKeepsWorking) {
  startDaemon();
  ProtocolClient client = connect();

  ASSERT_TRUE(client.send(request("GetPreferences")));
  ASSERT_TRUE(client.send(request("noSuchMethod")));
  ASSERT_TRUE(client.send(json{{"method", 42}}));
  ASSERT_TRUE(client.send(json::object()));
  ASSERT_TRUE(client.sendRaw("this is not JSON\n"));

  EXPECT_TRUE(messagesBeforeSentinel(client).empty());
  shutdownDaemon();
  EXPECT_TRUE(daemon_.logged("Server received: {\"method\":\"GetPreferences\"}"));
  EXPECT_FALSE(daemon_.logged("Command not implemented"));
}

// A request the daemon drops gets no answer, as before, and one log line that says what was
// dropped and why; a method name is cut as request texts are.
TEST_F(LMRdTest, WhatADroppedRequestLosesIsLoggedOnce) {
  struct DroppedCase {
    json request;
    std::string line;
  };
  const std::string longName(5000, 'm');
  const std::vector<DroppedCase> cases{
      {request("getPreference"), "Request dropped: no method is named \"getPreference\""},
      {request(longName), "Request dropped: no method is named \"" + std::string(4096, 'm') +
                              " ... (5000 bytes)\""},
      {json{{"method", 42}}, "Request dropped: its \"method\" is missing or not a string"},
      {request("updatePreferences", {{"minTrashSizeToClean", 5}, {"noSuchPreference", 1}}),
       "updatePreferences: no preference is named \"noSuchPreference\", dropped"},
      {request("reportEvent", {{"action", "open"}, {"category", "menu"}}),
       "Event dropped: its \"name\" is missing or not a string"},
      {request("reportEvent", {{"action", "open"}, {"category", "menu"}, {"name", "m"}, {"value", 7}}),
       "Event value dropped: not a string (number 7), the event is stored with an empty value"},
      {request("reportEvent"), "Event dropped: it has no parameters dictionary"},
  };
  startDaemon();
  ProtocolClient client = connect();

  for (const DroppedCase& each : cases) {
    ASSERT_TRUE(client.send(each.request));
  }

  EXPECT_TRUE(messagesBeforeSentinel(client).empty());
  shutdownDaemon();
  const std::vector<std::string> log = daemon_.logMessages();
  for (const DroppedCase& each : cases) {
    EXPECT_EQ(std::count(log.begin(), log.end(), each.line), 1) << each.line;
  }
}

TEST_F(LMRdTest, QuitClosesOnlyThatConnection) {
  startDaemon();
  ProtocolClient leaving = connect();
  ProtocolClient staying = connect();
  // Both are served before one leaves.
  EXPECT_TRUE(messagesBeforeSentinel(leaving).empty());
  EXPECT_TRUE(messagesBeforeSentinel(staying).empty());

  ASSERT_TRUE(leaving.sendRaw("{\"method\":\"quit\"}\n{\"method\":\"getPreferences\"}\n"));

  EXPECT_TRUE(leaving.waitForClose());
  EXPECT_TRUE(messagesBeforeSentinel(staying).empty());
}

TEST_F(LMRdTest, ShutdownClosesEveryConnectionAndExitsWithStatusZero) {
  startDaemon();
  ProtocolClient requester = connect();
  ProtocolClient bystander = connect();
  EXPECT_TRUE(messagesBeforeSentinel(bystander).empty());

  ASSERT_TRUE(requester.send(request("shutdown")));

  EXPECT_TRUE(requester.waitForClose());
  EXPECT_TRUE(bystander.waitForClose());
  const auto exit = daemon_.waitForExit();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->status, 0);
  EXPECT_TRUE(daemon_.logged("\"Shutdown in progress...\""));
}

// A cancel with nothing running cancels nothing and is not answered.
TEST_F(LMRdTest, CancelsWithNothingRunningAreLoggedAndNotAnswered) {
  startDaemon();
  ProtocolClient client = connect();

  ASSERT_TRUE(client.send(request("cancelScan")));
  ASSERT_TRUE(client.send(request("cancelPurge", {{"ignored", 1}})));

  EXPECT_TRUE(messagesBeforeSentinel(client).empty());
  shutdownDaemon();
  EXPECT_TRUE(daemon_.logged("\"Cancel scan operation\""));
  EXPECT_TRUE(daemon_.logged("\"Cancel purge operation\""));
}

} // namespace
} // namespace lmr::test
