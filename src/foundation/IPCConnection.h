#pragma once

#include "dispatch/Queue.h"
#include "foundation/IPCConnectionDelegate.h"
#include "foundation/IPCLineFramer.h"
#include "platform/UnixSocket.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace lmr {

// The daemon's end of one client socket: reads "\n"-terminated JSON requests and hands each
// object to the delegate, and writes replies and pushes as compact JSON without a terminator.
// Compared and hashed by identity through its shared_ptr.
class IPCConnection : public std::enable_shared_from_this<IPCConnection> {
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  // Longest request line kept while it waits for its "\n".
  static constexpr std::size_t maxRequestLength = 16 * 1024 * 1024;
  // Deepest nesting of arrays and objects accepted in a request; deeper ones would exhaust the
  // stack of whatever walks them recursively.
  static constexpr int maxRequestDepth = 512;

  // Reads nothing until start(). The delegate is held weakly; every delegate call and the
  // running state live on callbackQueue.
  static std::shared_ptr<IPCConnection> make(std::shared_ptr<platform::UnixSocket> socket,
                                             const std::shared_ptr<IPCConnectionDelegate>& delegate,
                                             std::shared_ptr<dispatch::Queue> callbackQueue);
  IPCConnection(Passkey, std::shared_ptr<platform::UnixSocket> socket,
                const std::shared_ptr<IPCConnectionDelegate>& delegate,
                std::shared_ptr<dispatch::Queue> callbackQueue);
  IPCConnection(const IPCConnection&) = delete;
  IPCConnection& operator=(const IPCConnection&) = delete;

  void start();
  // Final: the read cycle ends and the socket is shut down so that a read waiting on it
  // returns. The descriptor itself is left to the owner (or the socket's last holder) to close.
  void stop();
  // Queues the dictionary for writing and returns at once; attempted even after stop().
  void scheduleResponse(const nlohmann::json& dictionary);
  // The same for a dictionary shared with other writes (one push to many clients, a reply that
  // rarely changes), which is then never copied.
  void scheduleResponse(std::shared_ptr<const nlohmann::json> dictionary);

  std::shared_ptr<IPCConnectionDelegate> delegate() const;
  // Safe from any thread; the owner passes nullptr to hear nothing more.
  void setDelegate(const std::shared_ptr<IPCConnectionDelegate>& delegate);

  const std::shared_ptr<platform::UnixSocket>& socket() const { return socket_; }

private:
  // Arms a read through callbackQueue, which ends the cycle once the connection is not running.
  void scheduleRead();
  // Arms the next read right after a successful one, unless stop() was called.
  void readAgain();
  // One blocking read and the handling of its bytes, on readQueue.
  void readOnce();
  void handleBytes(std::string_view bytes);
  void handleLine(const std::string& line);
  void writeResponse(const nlohmann::json& dictionary);
  void notifyWrite(std::optional<IPCWriteError> error);

  mutable std::mutex delegateMutex_;
  std::weak_ptr<IPCConnectionDelegate> delegate_;
  std::shared_ptr<platform::UnixSocket> socket_;
  std::shared_ptr<dispatch::Queue> callbackQueue_;
  std::shared_ptr<dispatch::Queue> readQueue_;
  std::shared_ptr<dispatch::Queue> writeQueue_;
  // Touched only on callbackQueue.
  bool running_ = false;
  // Set by stop() on the caller's thread, so that the read it ends is not taken for the peer
  // closing and no further read is armed.
  std::atomic<bool> stopRequested_{false};
  // Touched only on readQueue.
  IPCLineFramer framer_{maxRequestLength};
};

} // namespace lmr
