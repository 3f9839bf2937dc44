/*
 * Tests the daemon's preferences messages end to end: clients ask with getPreferences or change
 * with updatePreferences, and the daemon replies or pushes a "preferences" message. The cases
 * cover the defaults on a new store, an update pushed to every other registered client but not to
 * the one that sent it, updates without a dictionary being ignored, unknown keys, and updates
 * outliving a restart. preferencesOf is the round trip that every case uses.
 */
#include "LMRdFixture.h"

#include "models/LMRPreferences.h"

namespace lmr::test {
namespace {

using nlohmann::json;

// Sends getPreferences and returns the reply's parameters. With no reply it records a failure and
// returns an empty json, so the caller's comparisons fail rather than dereference nothing.
json preferencesOf(ProtocolClient& client) {
  EXPECT_TRUE(client.send(request("getPreferences")));
  const auto reply = client.receive();
  EXPECT_TRUE(reply.has_value()) << client.error();
  if (!reply) {
    return {};
  }
  EXPECT_EQ((*reply)["method"], "preferences");
  return (*reply)["parameters"];
}

TEST_F(LMRdTest, GetPreferencesOnANewStoreGivesTheDefaults) {
  startDaemon();
  ProtocolClient client = connect();

  EXPECT_EQ(preferencesOf(client), LMRPreferences().IPCRepresentation());
}

TEST_F(LMRdTest, AnUpdateIsPushedToTheOtherClientsOnlyAndSurvivesARestart) {
  startDaemon();
  ProtocolClient updater = connect();
  ProtocolClient first = connect();
  ProtocolClient second = connect();
  // All three are registered before the update.
  for (ProtocolClient* client : {&updater, &first, &second}) {
    preferencesOf(*client);
  }

  ASSERT_TRUE(updater.send(request("updatePreferences", {{"shouldMoveDeletedToTrash", false}})));

  for (ProtocolClient* other : {&first, &second}) {
    const auto push = other->receive();
    ASSERT_TRUE(push.has_value()) << other->error();
    EXPECT_EQ((*push)["method"], "preferences");
    EXPECT_EQ((*push)["parameters"]["shouldMoveDeletedToTrash"], false);
    // The push carries the whole dictionary, not just the changed key: all 13 preferences.
    EXPECT_EQ((*push)["parameters"].size(), 13U);
  }
  EXPECT_TRUE(methodsBeforeHistory(updater).empty()) << "the updater got a push";
  EXPECT_EQ(preferencesOf(updater)["shouldMoveDeletedToTrash"], false);

  shutdownDaemon();
  startDaemon();
  ProtocolClient later = connect();
  EXPECT_EQ(preferencesOf(later)["shouldMoveDeletedToTrash"], false);
}

TEST_F(LMRdTest, AnUpdateWithoutAParametersDictionaryChangesAndSendsNothing) {
  startDaemon();
  ProtocolClient updater = connect();
  ProtocolClient other = connect();
  preferencesOf(other);

  ASSERT_TRUE(updater.send(request("updatePreferences")));
  // An array is no dictionary either, so neither request may touch the store or push.
  ASSERT_TRUE(updater.send(request("updatePreferences", json::array({1, 2}))));

  EXPECT_TRUE(methodsBeforeHistory(updater).empty());
  EXPECT_TRUE(methodsBeforeHistory(other).empty()) << "the other client got a push";
  EXPECT_EQ(preferencesOf(updater), LMRPreferences().IPCRepresentation());
}

TEST_F(LMRdTest, AnUpdateOfUnknownKeysIsStillPushedUnchanged) {
  startDaemon();
  ProtocolClient updater = connect();
  ProtocolClient other = connect();
  preferencesOf(other);

  ASSERT_TRUE(updater.send(request("updatePreferences", {{"noSuchPreference", 1}})));

  EXPECT_EQ(methodsBeforeHistory(updater), std::vector<std::string>{});
  const auto push = other.receive();
  ASSERT_TRUE(push.has_value()) << other.error();
  // The unknown key is dropped, so the push equals the defaults unchanged.
  EXPECT_EQ((*push)["parameters"], LMRPreferences().IPCRepresentation());
}

// The store write of an update queued just before a shutdown is finished before the daemon
// ends.
TEST_F(LMRdTest, AnUpdateRightBeforeShutdownIsStored) {
  startDaemon();
  ProtocolClient client = connect();

  // Both requests go in one write, so the shutdown is queued right behind the update's store
  // write.
  ASSERT_TRUE(
      client.sendRaw(request("updatePreferences", {{"updatesCheckFrequency", "weekly"}}).dump() +
                     "\n" + request("shutdown").dump() + "\n"));
  const auto exit = daemon_.waitForExit();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->status, 0);

  startDaemon();
  ProtocolClient later = connect();
  // A new daemon reads this back from the store, proving the write finished before exit.
  EXPECT_EQ(preferencesOf(later)["updatesCheckFrequency"], "weekly");
}

} // namespace
} // namespace lmr::test
