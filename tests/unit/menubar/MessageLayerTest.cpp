/*
 * Tests the menu bar's message layer. SocketMessageWrapper turns a received JSON dictionary into
 * an in-message only for methods the menu bar accepts, keeping status and parameters only when
 * they have the expected form. SocketOutMessage writes method, status and parameters into a
 * dictionary, leaving out unset fields. MenuBarSocketRemoteMessenger, once attached, is its
 * connection client's delegate; start starts the client listening, and each received message it
 * accepts goes to the handler registered under each key.
 */
#include "menubar/SocketMessageWrapper.h"
#include "menubar/SocketRemoteMessenger.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lmr::menubar {
namespace {

using nlohmann::json;

// One case's expected fields; an empty method means unwrapping should give nullptr.
struct WrapperCase {
  const char* name;
  json wire;
  std::optional<RemoteMessageMethod> method;
  std::optional<RemoteMessageStatus> status;
  std::optional<json> parameters;
};

class WrapperTest : public ::testing::TestWithParam<WrapperCase> {};

TEST_P(WrapperTest, UnwrapsOnlyTheHelpersVocabulary) {
  const WrapperCase& each = GetParam();
  const auto message = SocketMessageWrapper().unwrappedMessage(each.wire);
  if (!each.method) {
    EXPECT_EQ(message, nullptr);
    return;
  }
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->method(), *each.method);
  EXPECT_EQ(message->status(), each.status);
  EXPECT_EQ(message->parameters(), each.parameters);
}

const json somePreferences = {{"shouldMoveDeletedToTrash", true}};

// Across these cases a status is kept only when it is the integer 0 or 1, and parameters only for
// preferences and only as a JSON object. A daemon-only method, other letter case, a missing method
// or a non-text method all give nullptr.
INSTANTIATE_TEST_SUITE_P(
    Wire, WrapperTest,
    ::testing::Values(
        WrapperCase{"PreferencesWithStatusAndParameters",
                    {{"method", "preferences"}, {"status", 1}, {"parameters", somePreferences}},
                    RemoteMessageMethod::preferences, RemoteMessageStatus::success,
                    somePreferences},
        WrapperCase{"ParametersOnlyForPreferences",
                    {{"method", "getPreferences"}, {"parameters", somePreferences}},
                    RemoteMessageMethod::getPreferences, std::nullopt, std::nullopt},
        WrapperCase{"UnknownStatusIsNoStatus",
                    {{"method", "preferences"}, {"status", 2}},
                    RemoteMessageMethod::preferences, std::nullopt, std::nullopt},
        WrapperCase{"StatusOfAnotherTypeIsNoStatus",
                    {{"method", "reportEvent"}, {"status", "1"}},
                    RemoteMessageMethod::reportEvent, std::nullopt, std::nullopt},
        WrapperCase{"FailedStatus", {{"method", "updatePreferences"}, {"status", 0}},
                    RemoteMessageMethod::updatePreferences, RemoteMessageStatus::failed,
                    std::nullopt},
        WrapperCase{"ParametersThatAreNotAnObject",
                    {{"method", "preferences"}, {"parameters", json::array({1})}},
                    RemoteMessageMethod::preferences, std::nullopt, std::nullopt},
        WrapperCase{"DaemonOnlyMethod", {{"method", "backgroundScanResults"}, {"parameters", {}}}, std::nullopt, std::nullopt, std::nullopt},
        WrapperCase{"OtherLetterCase", {{"method", "Preferences"}}, std::nullopt, std::nullopt, std::nullopt},
        WrapperCase{"NoMethod", {{"parameters", somePreferences}}, std::nullopt, std::nullopt, std::nullopt},
        WrapperCase{"MethodNotText", {{"method", 3}}, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Empty optionals leave status and parameters out of the dictionary instead of writing null.
TEST(SocketOutMessageTest, CarriesStatusAndParametersOnlyWhenSet) {
  EXPECT_EQ(SocketOutMessage({RemoteMessageMethod::getPreferences, {}, {}}).asDictionary(),
            (json{{"method", "getPreferences"}}));
  const SocketOutMessage full(
      {RemoteMessageMethod::updatePreferences, RemoteMessageStatus::success, somePreferences});
  EXPECT_EQ(full.asDictionary(), (json{{"method", "updatePreferences"},
                                       {"status", 1},
                                       {"parameters", somePreferences}}));
  // debugDescription dumps parameters as compact JSON and writes "none" for an absent field.
  EXPECT_EQ(full.debugDescription(),
            "SocketOutMessage: method = updatePreferences, status = 1, parameters = "
            "{\"shouldMoveDeletedToTrash\":true}");
  EXPECT_EQ(SocketInMessage({RemoteMessageMethod::preferences, {}, {}}).debugDescription(),
            "SocketInMessage: method = preferences, status = none, parameters = none");
}

// A connection client that only records what the messenger asks of it.
class IdleClient final : public ConnectionClient {
public:
  // Drops outgoing messages and their handlers, since only incoming dispatch is tested.
  void scheduleMessage(std::shared_ptr<const RemoteOutMessage>,
                       std::vector<SendingResultHandler>) override {}
  void startListening() override { ++starts; }
  void setDelegate(std::weak_ptr<ConnectionClientDelegate> delegate) override {
    // Kept weakly, so the test can check the delegate without keeping the messenger alive.
    this->delegate = std::move(delegate);
  }
  int starts = 0;
  std::weak_ptr<ConnectionClientDelegate> delegate;
};

TEST(SocketRemoteMessengerTest, HandsAcceptedMessagesToTheHandlerOfEachKey) {
  const auto client = std::make_shared<IdleClient>();
  const auto messenger = std::make_shared<MenuBarSocketRemoteMessenger>(client);
  // attach sets the messenger as the client's delegate, checked by locking the stored weak
  // pointer.
  messenger->attach();
  EXPECT_EQ(client->delegate.lock(), messenger);
  messenger->start();
  EXPECT_EQ(client->starts, 1);

  std::vector<std::string> calls;
  messenger->addHanler([&](const RemoteInMessage&) { calls.push_back("first"); }, "key");
  // A second handler under the same key replaces the first: the expected calls hold "second" but
  // never "first".
  messenger->addHanler([&](const RemoteInMessage&) { calls.push_back("second"); }, "key");
  messenger->addHanler([&](const RemoteInMessage& message) {
    calls.push_back(std::string(rawValue(message.method())));
  }, "other");
  // The messenger does not look at which client delivers; a client that never starts will do.
  SocketClient::Settings settings;
  settings.mainQueue = dispatch::Queue::serial("test.main");
  const auto socketClient = SocketClient::make(settings);
  // socketClient is the delegate callback for a received dictionary; calling it directly feeds in
  // messages with no connection.
  messenger->socketClient(*socketClient, json{{"method", "preferences"}});
  // scanResults leads to no call in the expected list, so it is not handed to any handler.
  messenger->socketClient(*socketClient, json{{"method", "scanResults"}});

  // Sorting makes the check independent of the order in which handlers run.
  std::sort(calls.begin(), calls.end());
  // The preferences message reached one handler per key: the last one added under "key" and the
  // one under "other".
  EXPECT_EQ(calls, (std::vector<std::string>{"preferences", "second"}));
}

} // namespace
} // namespace lmr::menubar
