/*
 * Keeps the menu bar helper's link to the daemon's Unix socket. A serial listen queue connects,
 * accepts the socket only if root or this user serves it, then blocks reading JSON objects,
 * reconnecting after each failure until stopListening(). Bytes pass through a JsonStreamSplitter
 * into decoded_, and each object reaches the delegate on the main queue. Writes run one at a time
 * on their own serial queue, each followed by its result handlers on the main queue. socket_,
 * delegate_ and stopped_ are shared across these queues under mutex_, and closing the socket is
 * what ends a blocked read.
 */
#include "menubar/SocketClient.h"

#include "dispatch/MainQueue.h"
#include "foundation/IPCConnection.h"
#include "foundation/IPCRequestDecoding.h"
#include "foundation/QLog.h"

#include <unistd.h>


#include <thread>

namespace lmr::menubar {

namespace {

// Dumping the string makes the library check its UTF-8 and throw on a bad sequence; only that
// outcome is used.
bool isValidUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::string writeErrorText(const platform::SocketError& error) {
  const std::string reason = error.reason ? "Optional(\"" + *error.reason + "\")" : "nil";
  return "An error has occurred while writing: " + error.description() + ". Reason: " + reason +
         ".";
}

} // namespace

SocketClient::Settings SocketClient::defaultSettings() {
  Settings settings;
  settings.socketPath = UnixSocketIPCServerConstant::Path();
  settings.mainQueue = dispatch::MainQueue::shared();
  // Root and the user running the helper are the only uids whose socket connect() accepts.
  settings.trustedDaemonUids = {0, ::getuid()};
  return settings;
}

std::shared_ptr<SocketClient> SocketClient::make(Settings settings) {
  // An unconnected socket is held from the start, so close() has something to act on before the
  // first connection; when none can be made, no client is made either.
  auto socket = platform::UnixSocket::unconnected();
  if (!socket) {
    QLog("Can't create socket!");
    return nullptr;
  }
  return std::make_shared<SocketClient>(std::move(settings), std::move(*socket));
}

SocketClient::SocketClient(Settings settings, std::shared_ptr<platform::UnixSocket> socket)
    : settings_(std::move(settings)),
      listenLockQueue_(dispatch::Queue::serial("com.lrm.socketLockQueue")),
      writingQueue_(dispatch::Queue::serial("com.lmr.socketWritingQueue")),
      socket_(std::move(socket)) {}

void SocketClient::setDelegate(std::weak_ptr<ConnectionClientDelegate> delegate) {
  const std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<ConnectionClientDelegate> SocketClient::currentDelegate() {
  const std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::shared_ptr<platform::UnixSocket> SocketClient::currentSocket() {
  const std::lock_guard lock(mutex_);
  return socket_;
}

void SocketClient::replaceSocket(std::shared_ptr<platform::UnixSocket> socket) {
  std::shared_ptr<platform::UnixSocket> previous;
  bool stopped = false;
  {
    const std::lock_guard lock(mutex_);
    previous = std::exchange(socket_, socket);
    stopped = stopped_;
  }
  // A socket installed after stopListening() is closed at once, so a connect racing with the stop
  // leaves no live connection.
  if (stopped) {
    socket->close();
  }
  // A write may still hold the previous socket; closing wakes it, and the descriptor goes once
  // that write lets go.
  previous->close();
}

void SocketClient::startListening() {
  // The whole read loop runs in this block and holds the listen queue until reading ends; the
  // captured shared_ptr keeps the client alive meanwhile.
  listenLockQueue_->async([self = shared_from_this()] {
    if (!self->connect()) {
      self->settings_.mainQueue->async([self] {
        if (auto delegate = self->currentDelegate()) {
          delegate->socketClientDidFailToConnect(*self);
        }
      });
      // False only when stopListening() ended the wait.
      if (!self->reconnect()) {
        return;
      }
    }
    // Called on the listen queue, unlike the failure and message callbacks, which go to the main
    // queue.
    if (auto delegate = self->currentDelegate()) {
      delegate->didConnectToServer(*self);
    }
    self->startReading();
  });
}

bool SocketClient::connect() {
  QLog("LMR trying to connect()...");
  auto connected = platform::UnixSocket::connectTo(settings_.socketPath);
  std::string failure;
  if (!connected) {
    failure = connected.error().description();
  } else {
    // Only the daemon may answer: a socket file another user could have put in its place is
    // refused before a byte is read from it.
    if (const auto served = (*connected)->servedByOneOf(settings_.trustedDaemonUids); !served) {
      failure = "the socket is served by " + served.error() + ", neither root nor this user";
      (*connected)->close();
    } else if (const auto error = (*connected)->setSendTimeout(settings_.sendTimeout)) {
      failure = "its send timeout cannot be set: " + error->description();
      (*connected)->close();
    } else {
      // A new connection starts with an empty splitter and no decoded messages, so leftover bytes
      // are never joined to the new stream.
      splitter_ = JsonStreamSplitter();
      decoded_.clear();
      replaceSocket(std::move(*connected));
      return true;
    }
  }
  QLog(LogFormat("LMR Can't connect to %@ error:" + failure), settings_.socketPath);
  // Closes the socket still held, the previous or the unconnected one.
  currentSocket()->close();
  return false;
}

bool SocketClient::reconnect() {
  do {
    QLog("LMR reconnect called");
    std::unique_lock lock(mutex_);
    // Waits reconnectDelay between attempts but wakes at once when stopped_ is set; the lock is
    // dropped before connect(), which takes mutex_ itself.
    if (stopping_.wait_for(lock, settings_.reconnectDelay, [this] { return stopped_; })) {
      return false;
    }
  } while (!connect());
  return true;
}

bool SocketClient::stopped() {
  const std::lock_guard lock(mutex_);
  return stopped_;
}

void SocketClient::stopListening() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // Notified after the flag is set under the lock, so a waiting reconnect() sees it; closing the
  // socket then ends a blocked read.
  stopping_.notify_all();
  currentSocket()->close();
}

void SocketClient::startReading() {
  QLog("LMR startReading()");
  while (!stopped()) {
    nlohmann::json message;
    if (readMessage(message)) {
      QLog("LMR has received a message");
      settings_.mainQueue->async([self = shared_from_this(), message = std::move(message)] {
        if (auto delegate = self->currentDelegate()) {
          delegate->socketClient(*self, message);
        }
      });
      continue;
    }
    // A failed read after stopListening() comes from the closed socket, so the loop ends without
    // reconnecting.
    if (stopped()) {
      return;
    }
    QLog("LMR has lost connection to the Daemon");
    if (!reconnect()) {
      return;
    }
    if (auto delegate = currentDelegate()) {
      delegate->didConnectToServer(*this);
    }
  }
}

bool SocketClient::readMessage(nlohmann::json& message) {
  // One read may yield several objects; they wait in decoded_ and are returned one per call before
  // the socket is read again.
  while (decoded_.empty()) {
    std::string buffer;
    buffer.reserve(4096);
    const auto socket = currentSocket();
    const platform::ReadResult result = socket->read(buffer);
    if (result.error) {
      QLog("LMR read failed: " + result.error->description());
      return false;
    }
    // Zero bytes means the daemon closed its end, handled like a read error.
    if (result.count == 0) {
      QLog("Zero bytes received");
      return false;
    }
    for (const std::string& text : splitter_.append(buffer)) {
      // A value that fails to parse or is not an object makes this read fail, which drops the
      // connection and reconnects.
      if (!decodeValue(text)) {
        return false;
      }
    }
    if (splitter_.overflowed()) {
      QLog("LMR message exceeds the " + std::to_string(JsonStreamSplitter::maxPendingBytes) +
           " bytes a message may hold");
      return false;
    }
    if (splitter_.sawStrayBytes()) {
      QLog("Message that has not been decoded: bytes outside any JSON object");
      return false;
    }
  }
  message = std::move(decoded_.front());
  decoded_.pop_front();
  return true;
}

bool SocketClient::decodeValue(const std::string& text) {
  // Copying or printing a value recurses once per level, so a deep one is never parsed.
  if (jsonNestsDeeperThan(text, IPCConnection::maxRequestDepth)) {
    QLog("LMR dropped a message of %@ bytes: it nests deeper than %@ levels", text.size(),
         IPCConnection::maxRequestDepth);
    // Returning true drops this value alone and keeps the connection.
    return true;
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    QLog(std::string(error.what()));
    if (isValidUtf8(text)) {
      QLog("Message that has not been decoded: " + text);
    }
    return false;
  }
  if (!value.is_object()) {
    QLog("LMR failed to cast message to [String : Any].");
    return false;
  }
  decoded_.push_back(std::move(value));
  return true;
}

void SocketClient::scheduleMessage(std::shared_ptr<const RemoteOutMessage> message,
                                   std::vector<SendingResultHandler> sendingResultHandlers) {
  // Built on the caller's thread, so the log line and the later write use the same dictionary.
  nlohmann::json dictionary = message->asDictionary();
  QLog("LMR scheduleMessage() called, message == %@", dictionary);
  writingQueue_->async([self = shared_from_this(), dictionary = std::move(dictionary),
                        message = std::move(message), handlers = std::move(sendingResultHandlers)] {
    // writingQueue_ is serial, so writes never interleave; the handlers learn only whether this
    // write succeeded.
    const bool written = self->write(dictionary);
    self->settings_.mainQueue->async([handlers, message, written] {
      for (const SendingResultHandler& handler : handlers) {
        if (handler) {
          handler(written, *message);
        }
      }
    });
    // Sleeping here spaces consecutive writes by writeSpacing without delaying the handlers
    // already posted.
    std::this_thread::sleep_for(self->settings_.writeSpacing);
  });
}

bool SocketClient::write(const nlohmann::json& dictionary) {
  std::string data;
  try {
    // dump throws on strings that are not valid UTF-8; the message is then reported as not
    // written.
    data = dictionary.dump();
  } catch (const nlohmann::json::exception& error) {
    QLog("An error has occurred while writing: " + std::string(error.what()) + ".");
    return false;
  }
  // Our own reference: a reconnection may replace the field while this write runs.
  const auto socket = currentSocket();
  // The newline goes out as its own write after the object; a failure on either part reports the
  // message unwritten, though the object may already be out.
  for (const std::string_view part : {std::string_view(data), std::string_view("\n")}) {
    if (const auto error = socket->writeAll(part)) {
      QLog(writeErrorText(*error));
      return false;
    }
  }
  QLog("LMR Write succeded");
  return true;
}

} // namespace lmr::menubar
