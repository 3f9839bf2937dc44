#pragma once

#include "menubar/SocketClient.h"
#include "menubar/SocketMessageWrapper.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace lmr::menubar {

class IRemoteMessenger;

// An observer of a messenger's connection.
class IRemoteMessengerDelegate {
public:
  virtual ~IRemoteMessengerDelegate() = default;
  virtual void remoteMessengerDidFailToConnect(IRemoteMessenger& messenger) = 0;
  virtual void remoteMessengerDidConnect(IRemoteMessenger& messenger) = 0;
};

using RemoteMessageHandler = std::function<void(const RemoteInMessage&)>;

class IRemoteMessenger {
public:
  virtual ~IRemoteMessenger() = default;
  // Replaces a handler stored under the same key. Call on the main queue.
  virtual void addHanler(RemoteMessageHandler handler, const std::string& key) = 0;
  virtual void start() = 0;
};

class IMenuBarRemoteMessenger : public virtual IRemoteMessenger {};

// Owns the socket client and hears from it: every dictionary it delivers is checked by the
// wrapper against the helper's vocabulary and handed to every registered handler.
class SocketRemoteMessenger : public virtual IRemoteMessenger,
                              public ConnectionClientDelegate,
                              public std::enable_shared_from_this<SocketRemoteMessenger> {
public:
  explicit SocketRemoteMessenger(std::shared_ptr<ConnectionClient> client);

  // None when the client cannot be made (no socket).
  template <class Messenger = SocketRemoteMessenger>
  static std::shared_ptr<Messenger> make(SocketClient::Settings settings) {
    auto client = SocketClient::make(std::move(settings));
    if (!client) {
      return nullptr;
    }
    auto messenger = std::make_shared<Messenger>(std::move(client));
    messenger->attach();
    return messenger;
  }

  void addHanler(RemoteMessageHandler handler, const std::string& key) override;
  void start() override;

  void socketClient(SocketClient& client, const nlohmann::json& rawMessage) override;
  void didConnectToServer(SocketClient& client) override;
  void socketClientDidFailToConnect(SocketClient& client) override;

  std::shared_ptr<IRemoteMessengerDelegate> delegate;

  // Makes this messenger the client's delegate (held weakly by the client).
  void attach();

private:
  void processRawMessage(const nlohmann::json& rawMessage);

  std::shared_ptr<ConnectionClient> client_;
  SocketMessageWrapper messageWrapper_;
  std::map<std::string, RemoteMessageHandler> messageHandlers_;
};

// The helper's own kind of messenger, the one its shell holds.
class MenuBarSocketRemoteMessenger final : public SocketRemoteMessenger,
                                           public IMenuBarRemoteMessenger {
public:
  using SocketRemoteMessenger::SocketRemoteMessenger;
};

} // namespace lmr::menubar
