#pragma once

#include "platform/UnixSocket.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace lmr {

class IPCConnection;

// Why a reply or push was not written: the socket refused the bytes.
struct IPCWriteError {
  platform::SocketError socketError;

  std::string description() const { return socketError.description(); }
};

// Receives what one connection reads and how its writes ended. Every call is made on the
// connection's callback queue, one at a time, in the order of the events that caused them.
class IPCConnectionDelegate {
public:
  virtual ~IPCConnectionDelegate() = default;

  // Exactly one of message and error is present. The message is the delegate's: it may keep
  // what it needs of a large one without a copy.
  virtual void connection(const std::shared_ptr<IPCConnection>& connection,
                          std::optional<nlohmann::json> didReceiveMessage,
                          const std::optional<platform::SocketError>& error) = 0;
  // No error after a successful write.
  virtual void connection(const std::shared_ptr<IPCConnection>& connection,
                          const std::optional<IPCWriteError>& didWriteWithError) = 0;
  // Whether the call above is wanted after successful writes too. A delegate that acts only on
  // failures answers false, which spares every reply a pass through the callback queue (the
  // busiest queue when it is shared by every connection).
  virtual bool wantsSuccessfulWrites() const { return true; }
};

} // namespace lmr
