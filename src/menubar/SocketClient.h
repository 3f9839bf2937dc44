#pragma once

#include "dispatch/Queue.h"
#include "foundation/JsonStreamSplitter.h"
#include "foundation/UnixSocketIPCServerConstant.h"
#include "menubar/RemoteMessage.h"
#include "platform/UnixSocket.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lmr::menubar {

class SocketClient;

enum class SocketClientError { writingError, eof, decodeError };

// Hears from the client. Received messages and the first failure to connect come on the main
// queue; a connection (the first one and every reconnection) is reported on the listen queue.
class SocketClientDelegate {
public:
  virtual ~SocketClientDelegate() = default;
  virtual void socketClient(SocketClient& client, const nlohmann::json& rawMessage) = 0;
  virtual void didConnectToServer(SocketClient& client) = 0;
  virtual void socketClientDidFailToConnect(SocketClient& client) = 0;
};

class ConnectionClientDelegate : public SocketClientDelegate {};

// Called once with whether the write succeeded and the message written.
using SendingResultHandler = std::function<void(bool, const RemoteOutMessage&)>;

// What the message layer asks of its connection.
class ConnectionClient {
public:
  virtual ~ConnectionClient() = default;
  // Queues the message and returns at once; each non-empty handler is called once, on the main
  // queue, with the write's result.
  virtual void scheduleMessage(std::shared_ptr<const RemoteOutMessage> message,
                               std::vector<SendingResultHandler> sendingResultHandlers) = 0;
  // Starts the connect-and-read loop on the listen queue and returns at once.
  virtual void startListening() = 0;
  // Held without ownership.
  virtual void setDelegate(std::weak_ptr<ConnectionClientDelegate> delegate) = 0;
};

// The helper's end of the daemon's socket: connects, retries every second until the daemon
// answers, reads for ever and reconnects after any read or decoding failure; a message that
// nests deeper than the daemon accepts in a request is dropped. Writes go one at a time, each a
// compact JSON object and a line feed, half a second apart; one that waits longer than the send
// timeout for the daemon to read fails.
class SocketClient final : public ConnectionClient,
                           public std::enable_shared_from_this<SocketClient> {
public:
  struct Settings {
    std::string socketPath;
    std::chrono::milliseconds reconnectDelay{1000};
    std::chrono::milliseconds writeSpacing{500};
    // How long one write may wait for the daemon to read, as the daemon waits for its clients.
    std::chrono::milliseconds sendTimeout = UnixSocketIPCServerConstant::WriteTimeout;
    // Where messages, the first failure and the write results are delivered.
    std::shared_ptr<dispatch::Queue> mainQueue;
    // Whom the socket may be served by: root, and our own user for a daemon of ours under
    // LMR_ROOT.
    std::vector<uid_t> trustedDaemonUids;
  };

  // The daemon's real socket and the process's main queue.
  static Settings defaultSettings();
  // None when no socket can be created ("Can't create socket!").
  static std::shared_ptr<SocketClient> make(Settings settings);

  explicit SocketClient(Settings settings, std::shared_ptr<platform::UnixSocket> socket);

  void scheduleMessage(std::shared_ptr<const RemoteOutMessage> message,
                       std::vector<SendingResultHandler> sendingResultHandlers) override;
  void startListening() override;
  void setDelegate(std::weak_ptr<ConnectionClientDelegate> delegate) override;

  // Ends the listen loop and closes the connection. The helper never calls it (its client lives
  // as long as the process); an owner that goes away before the process does (a test) must,
  // because the loop holds the client.
  void stopListening();

private:
  bool connect();
  // False when stopped before a connection was made.
  bool reconnect();
  void startReading();
  bool stopped();
  // The next message of the stream; false after a failure, which it has logged.
  bool readMessage(nlohmann::json& message);
  // Queues the message of one value; false when the value is not a JSON object. A value nested
  // too deep is dropped with a log line.
  bool decodeValue(const std::string& text);
  bool write(const nlohmann::json& dictionary);
  std::shared_ptr<ConnectionClientDelegate> currentDelegate();
  std::shared_ptr<platform::UnixSocket> currentSocket();
  void replaceSocket(std::shared_ptr<platform::UnixSocket> socket);

  const Settings settings_;
  const std::shared_ptr<dispatch::Queue> listenLockQueue_;
  const std::shared_ptr<dispatch::Queue> writingQueue_;

  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::weak_ptr<ConnectionClientDelegate> delegate_;
  std::shared_ptr<platform::UnixSocket> socket_;

  // Read side state, used on the listen queue only.
  JsonStreamSplitter splitter_;
  std::deque<nlohmann::json> decoded_;
};

} // namespace lmr::menubar
