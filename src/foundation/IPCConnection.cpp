#include "foundation/IPCConnection.h"

#include "foundation/QLog.h"
#include "platform/Unicode.h"

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

namespace lmr {

using nlohmann::json;
using platform::SocketError;

namespace {

// Bytes shown in a log line as the text they decode to, or nil when they are not UTF-8. The
// bytes are checked and copied only when the line is logged, not on every read.
struct LoggedBytes {
  const std::string& bytes;
  std::string description() const {
    return textForm(unicode::isValidUTF8(bytes) ? std::optional<std::string>(bytes) : std::nullopt);
  }
};

// Counts brackets outside strings; malformed text is left for the parser to reject.
bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        return true;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The request object of one line, or why there is none.
std::expected<json, std::string> decodeRequest(const std::string& line, int maxDepth) {
  if (!unicode::isValidUTF8(line)) {
    return std::unexpected{std::string("the request is not valid UTF-8")};
  }
  if (nestsDeeperThan(line, maxDepth)) {
    return std::unexpected{"the request nests deeper than " + std::to_string(maxDepth) + " levels"};
  }
  json value;
  try {
    value = json::parse(line);
  } catch (const json::exception& error) {
    return std::unexpected{std::string(error.what())};
  }
  if (!value.is_object()) {
    return std::unexpected{"the request is a JSON " + std::string(value.type_name()) +
                           ", not an object"};
  }
  return value;
}

} // namespace

std::shared_ptr<IPCConnection>
IPCConnection::make(std::shared_ptr<platform::UnixSocket> socket,
                    const std::shared_ptr<IPCConnectionDelegate>& delegate,
                    std::shared_ptr<dispatch::Queue> callbackQueue) {
  return std::make_shared<IPCConnection>(Passkey{}, std::move(socket), delegate,
                                         std::move(callbackQueue));
}

IPCConnection::IPCConnection(Passkey, std::shared_ptr<platform::UnixSocket> socket,
                             const std::shared_ptr<IPCConnectionDelegate>& delegate,
                             std::shared_ptr<dispatch::Queue> callbackQueue)
    : delegate_(delegate), socket_(std::move(socket)), callbackQueue_(std::move(callbackQueue)),
      readQueue_(dispatch::Queue::serial("com.lrm.IPCReadQueueQueue")),
      writeQueue_(dispatch::Queue::serial("com.lrm.IPCWriteQueue")) {}

std::shared_ptr<IPCConnectionDelegate> IPCConnection::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

void IPCConnection::setDelegate(const std::shared_ptr<IPCConnectionDelegate>& delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = delegate;
}

void IPCConnection::start() {
  callbackQueue_->async([self = shared_from_this()] {
    self->running_ = true;
    self->scheduleRead();
  });
}

void IPCConnection::stop() {
  stopRequested_.store(true);
  // Queued before the shutdown, so the pass the woken read makes through callbackQueue already
  // finds the connection stopped.
  callbackQueue_->async([self = shared_from_this()] { self->running_ = false; });
  socket_->shutdown();
}

void IPCConnection::scheduleRead() {
  QLog("Schedule read enter");
  callbackQueue_->async([self = shared_from_this()] {
    if (!self->running_) {
      return;
    }
    QLog("Before readQueue async");
    self->readQueue_->async([self] { self->readOnce(); });
  });
}

void IPCConnection::readOnce() {
  QLog("Before read data");
  std::string buffer;
  QLog("Read data: %@", LoggedBytes{buffer});
  const platform::ReadResult result = socket_->read(buffer);
  // After stop() the read ends because of our own shutdown, not because of the peer: the owner
  // has nothing to hear about it.
  const bool stopping = stopRequested_.load();
  if (result.error) {
    auto delegate = this->delegate();
    if (delegate && !stopping) {
      callbackQueue_->async([self = shared_from_this(), delegate, error = *result.error] {
        delegate->connection(self, std::nullopt, error);
      });
    }
    // A socket closed on our side fails every read at once; reading on would spin. After any
    // other error the next read is armed through callbackQueue, behind the delegate's answer to
    // this one, which usually stops the connection.
    if (result.error->code != SocketError::notConnectedCode) {
      scheduleRead();
    }
    return;
  }
  QLog("Bytes read: %@, read data: %@", result.count, LoggedBytes{buffer});
  if (result.count == 0) {
    if (framer_.pendingSize() > 0) {
      QLog("Error decoding read data: %@", "the peer closed before the end of a request");
    }
    auto delegate = this->delegate();
    if (delegate && !stopping) {
      callbackQueue_->async([self = shared_from_this(), delegate] {
        delegate->connection(self, std::nullopt, SocketError::notConnected());
      });
    }
    return;
  }
  handleBytes(buffer);
  readAgain();
}

// After a successful read the cycle goes on from the read queue itself: a round through
// callbackQueue, which every connection shares, would cost each request a hop through the busiest
// queue of the daemon. stop() is seen at once through stopRequested_, and the shutdown it makes
// ends a read already waiting.
void IPCConnection::readAgain() {
  QLog("Schedule read enter");
  if (stopRequested_.load()) {
    return;
  }
  QLog("Before readQueue async");
  readQueue_->async([self = shared_from_this()] { self->readOnce(); });
}

void IPCConnection::handleBytes(std::string_view bytes) {
  for (const IPCLineFramer::Piece& piece : framer_.append(bytes)) {
    if (piece.tooLong) {
      QLog("Error decoding read data: %@", "a request is longer than " +
                                               std::to_string(maxRequestLength) +
                                               " bytes; it is skipped up to its end");
      continue;
    }
    handleLine(piece.line);
  }
}

void IPCConnection::handleLine(const std::string& line) {
  if (line.empty()) {
    return;
  }
  auto decoded = decodeRequest(line, maxRequestDepth);
  if (!decoded) {
    QLog("Error decoding read data: %@", decoded.error());
    return;
  }
  auto delegate = this->delegate();
  QLog("Before delegate connection 1");
  // This thread has nothing else to do until the request is answered, so it takes the callback
  // queue itself when no one holds it, and writes the replies that came of it once it has given
  // the queue back: no thread is woken to carry a request to the dispatcher or its reply out.
  const WritingHere replies;
  callbackQueue_->asyncDrainingHere(
      [self = shared_from_this(), delegate, message = *std::move(decoded)] {
        QLog("Transmit %@ to delegate", message);
        if (delegate) {
          delegate->connection(self, message, std::nullopt);
        }
      });
}

} // namespace lmr
