/*
 * Answers the get and update preferences requests and pushes the changed preferences to the other
 * connections. The "preferences" message is cached in the context under socketLockQueue and
 * dropped whenever the loaded preferences change. An update changes the loaded preferences under
 * that lock, then saves them and broadcasts them on lmrQueue.
 */
#include "daemon/RequestHandlers.h"
#include "daemon/ServerContext.h"
#include "foundation/RemoteMessageKey.h"
#include "foundation/RemoteMessageMethod.h"
#include "store/LMRData.h"

namespace lmr {

namespace {

std::shared_ptr<const IPCMessage> makePreferencesMessage(const LMRPreferences& preferences) {
  return std::make_shared<const IPCMessage>(
      nlohmann::json{{RemoteMessageKey::method, rawValue(RemoteMessageMethod::preferences)},
                     {RemoteMessageKey::parameters, preferences.IPCRepresentation()}});
}

// The "preferences" message for the current preferences.
std::shared_ptr<const IPCMessage> preferencesMessage(ServerContext& context) {
  std::shared_ptr<const IPCMessage> message;
  // Only the cache read and write take the lock; building the message happens outside it.
  context.socketLockQueue->sync([&] { message = context.preferencesMessage; });
  if (message) {
    return message;
  }
  const LMRPreferences current = context.preferences();
  message = makePreferencesMessage(current);
  context.socketLockQueue->sync([&] {
    // Kept only while the preferences are still those it was made from.
    if (context.loadedPreferences == current) {
      context.preferencesMessage = message;
    }
  });
  return message;
}

void sendGetPreferencesToAnotherConnections(ServerContext& context,
                                            const std::shared_ptr<IPCConnection>& connection) {
  std::vector<std::shared_ptr<IPCConnection>> connections;
  context.socketLockQueue->sync([&] { connections = context.registry.connections(); });
  const std::shared_ptr<const IPCMessage> message = preferencesMessage(context);
  for (const auto& other : connections) {
    // The connection that made the change gets no push; every other connection is pushed the same
    // shared message.
    if (other != connection) {
      other->schedulePush(message);
    }
  }
}

} // namespace

namespace requests {

void getPreferences(ServerContext& context, const Request& request) {
  request.connection->scheduleResponse(preferencesMessage(context));
}

void updatePreferences(ServerContext& context, const Request& request) {
  const auto parameters = request.message.find(RemoteMessageKey::parameters);
  // Missing or non-object parameters change nothing and get no response.
  if (parameters == request.message.end() || !parameters->is_object()) {
    return;
  }
  context.preferences();
  context.socketLockQueue->sync([&] {
    // Still the defaults when the store could not be read: the change is kept all the same.
    LMRPreferences changed = context.loadedPreferences.value_or(LMRPreferences{});
    changed.update(*parameters);
    context.loadedPreferences = std::move(changed);
    // The cached message is dropped so that the next get builds one from the changed preferences.
    context.preferencesMessage = nullptr;
  });
  // Saving and broadcasting run on lmrQueue and read the preferences again there, so after two
  // quick updates each stored copy reflects the latest state; the requester gets no response.
  context.lmrQueue->async([self = context.shared_from_this(), connection = request.connection] {
    const LMRPreferences changed = self->preferences();
    self->withStore([&](LMRData& data) { data.store(std::optional<LMRPreferences>(changed)); });
    sendGetPreferencesToAnotherConnections(*self, connection);
  });
}

} // namespace requests

} // namespace lmr
