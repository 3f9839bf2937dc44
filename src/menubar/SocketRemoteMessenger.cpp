/*
 * Joins the socket client to the rest of the helper. The messenger becomes the client's delegate
 * and starts its listen loop. Each received dictionary goes through the wrapper, and valid
 * messages go out to every handler. Connection events pass on to the messenger's own delegate.
 */
#include "menubar/SocketRemoteMessenger.h"

#include "foundation/QLog.h"

namespace lmr::menubar {

SocketRemoteMessenger::SocketRemoteMessenger(std::shared_ptr<ConnectionClient> client)
    : client_(std::move(client)) {}

void SocketRemoteMessenger::attach() {
  // shared_from_this needs the messenger already owned by a shared_ptr, which is why make calls
  // this after make_shared and the constructor cannot.
  client_->setDelegate(std::static_pointer_cast<ConnectionClientDelegate>(shared_from_this()));
}

void SocketRemoteMessenger::addHanler(RemoteMessageHandler handler, const std::string& key) {
  messageHandlers_[key] = std::move(handler);
}

void SocketRemoteMessenger::start() {
  client_->startListening();
}

void SocketRemoteMessenger::socketClient(SocketClient&, const nlohmann::json& rawMessage) {
  processRawMessage(rawMessage);
}

void SocketRemoteMessenger::processRawMessage(const nlohmann::json& rawMessage) {
  const auto message = messageWrapper_.unwrappedMessage(rawMessage);
  if (!message) {
    return;
  }
  // The map is ordered, so handlers run in key order; a refused message reaches none of them.
  for (const auto& [key, handler] : messageHandlers_) {
    handler(*message);
  }
}

// Reported on the client's listen queue, so the delegate is called there, not on the main queue.
void SocketRemoteMessenger::didConnectToServer(SocketClient&) {
  QLog("LMR has connected to the Daemon");
  if (delegate) {
    delegate->remoteMessengerDidConnect(*this);
  }
}

void SocketRemoteMessenger::socketClientDidFailToConnect(SocketClient&) {
  if (delegate) {
    delegate->remoteMessengerDidFailToConnect(*this);
  }
}

} // namespace lmr::menubar
