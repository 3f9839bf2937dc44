#include "foundation/IPCConnection.h"

#include "foundation/IPCRequestDecoding.h"
#include "foundation/QLog.h"
#include "foundation/UidLogBudget.h"
#include "platform/Unicode.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

namespace lmr {

using nlohmann::json;
using platform::SocketError;

namespace {

// Bytes shown in a log line as the text they decode to, or nil when they are not UTF-8, cut to
// their first 4 KiB. The bytes are checked and copied only when the line is logged, not on every
// read.
struct LoggedBytes {
  const std::string& bytes;
  std::string description() const { return LoggedRequest(bytes).debugDescription(); }
};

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
    const UidLogScope scope(self->logUid_);
    self->running_ = true;
    self->scheduleRead();
  });
}

void IPCConnection::limitPendingBytes(std::shared_ptr<ByteBudget> budget) {
  framer_.setBudget(std::move(budget));
}

void IPCConnection::limitOutgoingBytes(std::shared_ptr<ByteBudget> budget) {
  sharedOutgoing_ = std::move(budget);
}

IPCConnection::~IPCConnection() {
  // Replies never written (the connection went with them queued) give their count back.
  if (sharedOutgoing_ && outgoingBytes_ > 0) {
    sharedOutgoing_->give(outgoingBytes_);
  }
}

void IPCConnection::paceReading(std::shared_ptr<ByteRateLimit> rate) {
  readRate_ = std::move(rate);
}

void IPCConnection::logFor(uid_t uid) {
  logUid_ = uid;
}

void IPCConnection::stop() {
  stopRequested_.store(true);
  {
    // Under the lock, so that a reader about to wait for room sees the stop or is woken.
    std::lock_guard lock(outgoingMutex_);
  }
  room_.notify_all();
  if (sharedOutgoing_) {
    sharedOutgoing_->wake();
  }
  // Queued before the shutdown, so the pass the woken read makes through callbackQueue already
  // finds the connection stopped.
  callbackQueue_->async([self = shared_from_this()] { self->running_ = false; });
  socket_->shutdown();
}

void IPCConnection::scheduleRead() {
  QLog("Schedule read enter");
  callbackQueue_->async([self = shared_from_this()] {
    const UidLogScope scope(self->logUid_);
    if (!self->running_) {
      return;
    }
    QLog("Before readQueue async");
    self->readQueue_->async([self] { self->readOnce(); });
  });
}

void IPCConnection::waitForRoom() {
  waitForOwnRoom();
  // After a wait for the shared budget this connection's own replies are looked at again: the
  // replies of what it handed over before may have come meanwhile.
  while (sharedOutgoing_ && !stopRequested_.load()) {
    if (!sharedOutgoing_->spent()) {
      return;
    }
    logSpent("Reading paused");
    sharedOutgoing_->waitForRoom(stopRequested_);
    waitForOwnRoom();
  }
}

void IPCConnection::logSpent(const char* what) const {
  if (const std::size_t used = sharedOutgoing_->used(); used >= sharedOutgoing_->limit()) {
    QLog("%@: %@ bytes wait for the clients of this user to read them", what, used);
  } else if (const ByteBudget* within = sharedOutgoing_->within()) {
    QLog("%@: %@ bytes wait for the clients of the users sharing this user's budget to read them",
         what, within->used());
  }
}

void IPCConnection::waitForOwnRoom() {
  std::unique_lock lock(outgoingMutex_);
  const auto roomMade = [&] {
    return (outgoingBytes_ - pushedBytes_ < maxOutgoingBytes &&
            repliesAwaited_ < maxRepliesAwaited) ||
           stopRequested_.load();
  };
  if (roomMade()) {
    return;
  }
  QLog("Reading paused: %@ bytes wait for the client to read them, %@ replies are awaited",
       outgoingBytes_ - pushedBytes_, repliesAwaited_);
  room_.wait(lock, roomMade);
}

void IPCConnection::pace(std::size_t bytes) {
  if (!readRate_) {
    return;
  }
  const std::chrono::nanoseconds wait = readRate_->take(bytes, std::chrono::steady_clock::now());
  if (wait <= std::chrono::nanoseconds(0)) {
    return;
  }
  std::unique_lock lock(outgoingMutex_);
  room_.wait_for(lock, wait, [&] { return stopRequested_.load(); });
}

void IPCConnection::readOnce() {
  // A client that sends without reading gets no more of its requests answered until it reads:
  // what it makes the daemon hold stays bounded. The writer, which waits at most the write
  // timeout for the client, ends the wait one way or the other.
  const UidLogScope scope(logUid_);
  waitForRoom();
  if (stopRequested_.load()) {
    return;
  }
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
        const UidLogScope scope(self->logUid_);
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
    // Said at once, not after the hops below: the owner may then free the connection's place
    // for a client that opens a new one.
    {
      std::lock_guard lock(outgoingMutex_);
      peerClosed_ = true;
    }
    // The peer may only have closed its sending side and still be waiting for its replies
    // (`echo ... | socat`): the connection ends once they are out. This block runs after every
    // request read before, so none is left to be handed over.
    if (!stopping) {
      callbackQueue_->async([self = shared_from_this()] {
        const UidLogScope scope(self->logUid_);
        {
          std::lock_guard lock(self->outgoingMutex_);
          self->inputEnded_ = true;
        }
        self->endWhenDone();
      });
    }
    return;
  }
  handleBytes(buffer);
  std::string().swap(buffer);
  pace(result.count);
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

void IPCConnection::handleBytes(const std::string& bytes) {
  framer_.append(bytes, [this](IPCLineFramer::Piece&& piece) {
    if (piece.tooLong) {
      QLog("Error decoding read data: %@", "a request is longer than " +
                                               std::to_string(maxRequestLength) +
                                               " bytes; it is skipped up to its end");
      return true;
    }
    if (piece.overBudget) {
      QLog("Error decoding read data: %@",
           "the unfinished requests of this user hold too many bytes; this one is skipped up to "
           "its end");
      return true;
    }
    // One read may bring many requests: each waits, like the next read, until the replies
    // already waiting for this client are under the cap; the ones after it are not cut yet.
    waitForRoom();
    if (stopRequested_.load()) {
      return false;
    }
    handleLine(piece.line);
    return true;
  });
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
  // queue itself when no one holds it, and writes the replies that came of it each time it
  // lets the queue go between turns: no thread is woken to carry a request to the dispatcher or
  // its reply out, and while it writes, the requests still waiting can be taken by another.
  //
  // A request is handed over only once the dispatcher has taken this connection's previous one:
  // a connection has at most one request waiting on the shared queue, so a client that floods
  // delays each other client by one request at most. The reader waits here, before the next
  // request, rather than right after handing one over: a client that waits for each reply
  // before it asks again finds the previous request long taken, and neither the reader sleeps
  // nor the dispatcher spends a wake-up on it while it holds the shared queue.
  if (previousNotTaken_) {
    previousTaken_.wait();
  }
  previousNotTaken_ = true;
  {
    std::lock_guard lock(outgoingMutex_);
    ++requestsInHand_;
  }
  WritingHere replies;
  callbackQueue_->asyncDrainingHere(
      [self = shared_from_this(), delegate, message = *std::move(decoded),
       logged = logging::enabled() ? LoggedRequest(line, true) : LoggedRequest()]() mutable {
        self->previousTaken_.signal();
        const UidLogScope scope(self->logUid_);
        // Run by a worker draining the queue rather than by a reader, the replies are written
        // here too, as the block ends, instead of each waking a thread of its own.
        std::optional<WritingHere> repliesHere;
        if (writingHere_ == nullptr) {
          repliesHere.emplace();
        }
        QLog("Transmit %@ to delegate", logged);
        if (delegate) {
          self->receivedRequest_ = std::move(logged);
          // Moved, not copied: a large request would cost this queue its copy.
          delegate->connection(self, std::optional<json>(std::move(message)), std::nullopt);
          self->receivedRequest_ = LoggedRequest();
        }
        std::lock_guard lock(self->outgoingMutex_);
        --self->requestsInHand_;
      },
      [&replies] { replies.writeNow(); });
}

IPCConnection::PendingReply::PendingReply(std::shared_ptr<IPCConnection> connection)
    : connection_(std::move(connection)) {
  std::lock_guard lock(connection_->outgoingMutex_);
  ++connection_->repliesAwaited_;
}

IPCConnection::PendingReply::~PendingReply() {
  bool roomMade = false;
  {
    std::lock_guard lock(connection_->outgoingMutex_);
    roomMade = connection_->repliesAwaited_-- == maxRepliesAwaited;
  }
  if (roomMade) {
    connection_->room_.notify_all();
  }
  connection_->endWhenDone();
}

std::shared_ptr<IPCConnection::PendingReply> IPCConnection::awaitReply() {
  return std::make_shared<PendingReply>(shared_from_this());
}

void IPCConnection::waitForReplyRoom() {
  if (!sharedOutgoing_ || stopRequested_.load()) {
    return;
  }
  const UidLogScope scope(logUid_);
  if (sharedOutgoing_->spent()) {
    logSpent("Reply waits");
    sharedOutgoing_->waitForRoom(stopRequested_);
  }
}

ByteBudget::Reservation IPCConnection::countReplyMade(std::size_t bytes) {
  if (!sharedOutgoing_) {
    return {};
  }
  sharedOutgoing_->charge(bytes);
  return {sharedOutgoing_, bytes};
}

bool IPCConnection::peerHasLeft() {
  std::lock_guard lock(outgoingMutex_);
  return peerClosed_ && requestsInHand_ == 0 && repliesAwaited_ == 0 && !writing_ &&
         outgoing_.empty();
}

bool IPCConnection::readyToEnd() const {
  return inputEnded_ && repliesAwaited_ == 0 && !writing_ && outgoing_.empty();
}

void IPCConnection::endWhenDone() {
  {
    std::lock_guard lock(outgoingMutex_);
    if (endScheduled_ || !readyToEnd()) {
      return;
    }
    endScheduled_ = true;
  }
  // Checked again on callbackQueue: a block queued there before this one may have scheduled a
  // reply meanwhile, whose writer then comes back here once it is done.
  callbackQueue_->async([self = shared_from_this()] {
    const UidLogScope scope(self->logUid_);
    {
      std::lock_guard lock(self->outgoingMutex_);
      if (!self->readyToEnd()) {
        self->endScheduled_ = false;
        return;
      }
    }
    if (self->endReported_ || self->stopRequested_.load()) {
      return;
    }
    self->endReported_ = true;
    if (auto delegate = self->delegate()) {
      delegate->connection(self, std::nullopt, SocketError::notConnected());
    }
  });
}

} // namespace lmr
