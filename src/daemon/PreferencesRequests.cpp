#include "daemon/UnixSocketIPCServer.h"
#include "foundation/RemoteMessageKey.h"
#include "store/LMRData.h"

namespace lmr {

namespace {

std::shared_ptr<const IPCMessage> makePreferencesMessage(const LMRPreferences& preferences) {
  return std::make_shared<const IPCMessage>(
      nlohmann::json{{RemoteMessageKey::method, rawValue(RemoteMessageMethod::preferences)},
                     {RemoteMessageKey::parameters, preferences.IPCRepresentation()}});
}

} // namespace

// The store is read once, at the first use; from then on the value in memory is the authority
// and the store is only written. Never entered on lmrQueue before the first load.
LMRPreferences UnixSocketIPCServer::preferences() {
  std::optional<LMRPreferences> current;
  socketLockQueue_->sync([&] { current = preferences_; });
  if (current) {
    return *current;
  }
  LMRPreferences loaded;
  bool read = false;
  lmrQueue_->sync([&] {
    read = withStore([&](LMRData& data) {
      if (std::optional<LMRPreferences> stored = data.getPreferences()) {
        loaded = std::move(*stored);
      } else {
        data.store(std::optional<LMRPreferences>(loaded));
      }
    });
  });
  if (!read) {
    // Served from the defaults meanwhile, and read again at the next call.
    return loaded;
  }
  socketLockQueue_->sync([&] {
    if (!preferences_) {
      preferences_ = std::move(loaded);
    }
    current = preferences_;
  });
  return *current;
}

std::shared_ptr<const IPCMessage> UnixSocketIPCServer::preferencesMessage() {
  std::shared_ptr<const IPCMessage> message;
  socketLockQueue_->sync([&] { message = preferencesMessage_; });
  if (message) {
    return message;
  }
  const LMRPreferences current = preferences();
  message = makePreferencesMessage(current);
  socketLockQueue_->sync([&] {
    // Kept only while the preferences are still those it was made from.
    if (preferences_ == current) {
      preferencesMessage_ = message;
    }
  });
  return message;
}

void UnixSocketIPCServer::getPreferences(const std::shared_ptr<IPCConnection>& connection) {
  connection->scheduleResponse(preferencesMessage());
}

void UnixSocketIPCServer::updatePreferences(const std::shared_ptr<IPCConnection>& connection,
                                            const nlohmann::json& params) {
  const auto parameters = params.find(RemoteMessageKey::parameters);
  if (parameters == params.end() || !parameters->is_object()) {
    return;
  }
  preferences();
  socketLockQueue_->sync([&] {
    LMRPreferences changed = *preferences_;
    changed.update(*parameters);
    preferences_ = std::move(changed);
    preferencesMessage_ = nullptr;
  });
  lmrQueue_->async([self = shared_from_this(), connection, params] {
    const LMRPreferences changed = self->preferences();
    self->withStore([&](LMRData& data) { data.store(std::optional<LMRPreferences>(changed)); });
    self->sendGetPreferencesToAnotherConnections(connection, params);
  });
}

void UnixSocketIPCServer::sendGetPreferencesToAnotherConnections(
    const std::shared_ptr<IPCConnection>& connection, const nlohmann::json& /*params*/) {
  std::vector<std::shared_ptr<IPCConnection>> connections;
  socketLockQueue_->sync([&] { connections = registry_.connections(); });
  const std::shared_ptr<const IPCMessage> message = preferencesMessage();
  for (const auto& other : connections) {
    if (other != connection) {
      other->schedulePush(message);
    }
  }
}

} // namespace lmr
