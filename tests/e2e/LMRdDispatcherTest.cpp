#include "LMRdFixture.h"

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
