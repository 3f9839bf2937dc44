/*
 * Queues a connection's replies and pushes and writes them to its socket in queue order, with one
 * writer at a time. enqueue counts each message's bytes and claims the writer's turn when it is
 * free. The turn then runs on the write queue, or on this thread when a live WritingHere ends. The
 * writer pops messages with nextOutgoing and sends them with writeSome, and an unfinished message
 * is parked with writeWhenThereIsRoom, which resumes the same turn. Each finished message, sent or
 * failed, returns its bytes through release, and a failed send discards the rest of the queue.
 */
#include "foundation/IPCConnection.h"

#include "foundation/QLog.h"
#include "foundation/UidLogBudget.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace lmr {

using nlohmann::json;

// The innermost WritingHere alive on this thread, or null; each one links to the one it is nested
// in.
thread_local IPCConnection::WritingHere* IPCConnection::writingHere_ = nullptr;

IPCConnection::WritingHere::WritingHere() : outer_(writingHere_) {
  writingHere_ = this;
}

IPCConnection::WritingHere::~WritingHere() {
  writingHere_ = outer_;
  // The thread-local pointer is restored first, so writes started here that enqueue more go to the
  // outer batch or the write queue rather than to this one.
  writeNow();
}

void IPCConnection::WritingHere::writeNow() {
  const std::vector<std::shared_ptr<IPCConnection>> connections = std::exchange(connections_, {});
  for (const auto& connection : connections) {
    connection->writeOutgoingWithoutWaiting();
  }
}

namespace {

// What a queued message counts for against the outgoing caps.
std::size_t sizeOf(const IPCMessage& message) {
  return message.text().size() + IPCConnection::outgoingOverheadPerMessage;
}

} // namespace

void IPCConnection::scheduleResponse(const json& dictionary) {
  scheduleResponse(std::make_shared<const IPCMessage>(dictionary));
}

void IPCConnection::scheduleResponse(std::shared_ptr<const IPCMessage> message) {
  const UidLogScope scope(logUid_);
  QLog("Enter to scheduleResponse: %@", message->dictionary());
  enqueue(std::move(message), false);
}

void IPCConnection::schedulePush(std::shared_ptr<const IPCMessage> message) {
  const UidLogScope scope(logUid_);
  QLog("Enter to scheduleResponse: %@", message->dictionary());
  if (!enqueue(std::move(message), true)) {
    QLog("Push dropped: more than %@ bytes wait for the client to read them", maxOutgoingBytes);
  }
}

bool IPCConnection::enqueue(std::shared_ptr<const IPCMessage> message, bool push) {
  // Serialised here, once, to know its size; the writers use the same text.
  const std::size_t size = sizeOf(*message);
  {
    std::lock_guard lock(outgoingMutex_);
    // Only pushes are refused when the queue is full; replies are always queued. With a cap of 100
    // and 100 bytes waiting, a push is dropped while a reply still goes in.
    if (push && outgoingBytes_ >= maxOutgoingBytes) {
      return false;
    }
    outgoingBytes_ += size;
    if (push) {
      pushedBytes_ += size;
    } else if (sharedOutgoing_) {
      sharedOutgoing_->charge(size);
    }
    outgoing_.push_back(Outgoing{std::move(message), push});
    // A writer already holds the turn and will reach this message before it lets go, because
    // nextOutgoing clears writing_ under this same mutex.
    if (writing_) {
      return true;
    }
    writing_ = true;
  }
  // Inside a WritingHere, that batch runs the turn on this thread when it ends, instead of a hop
  // to the write queue.
  if (writingHere_ != nullptr) {
    writingHere_->connections_.push_back(shared_from_this());
    return true;
  }
  writeQueue_->async([self = shared_from_this()] { self->writeOutgoing(); });
  return true;
}

void IPCConnection::written(const IPCMessage& message) {
  bool push = false;
  {
    std::lock_guard lock(outgoingMutex_);
    // writingPush_ was set by nextOutgoing for the message now being written, so its bytes are
    // taken off the right count.
    push = writingPush_;
  }
  release(sizeOf(message), push);
}

void IPCConnection::release(std::size_t bytes, bool push) {
  bool roomMade = false;
  {
    std::lock_guard lock(outgoingMutex_);
    // Clamped so the count cannot go below zero.
    const std::size_t leaving = std::min(bytes, outgoingBytes_);
    const std::size_t replies = outgoingBytes_ - pushedBytes_;
    outgoingBytes_ -= leaving;
    if (push) {
      pushedBytes_ -= std::min(leaving, pushedBytes_);
    } else {
      // Waiters are woken only when reply bytes cross the cap: with a cap of 100, 120 waiting and
      // 30 leaving gives 90, so room_ is notified, while 80 waiting and 30 leaving would not
      // notify.
      roomMade = replies >= maxOutgoingBytes && replies - leaving < maxOutgoingBytes;
      if (sharedOutgoing_) {
        sharedOutgoing_->give(leaving);
      }
    }
  }
  if (roomMade) {
    room_.notify_all();
  }
}

std::shared_ptr<const IPCMessage> IPCConnection::nextOutgoing() {
  std::lock_guard lock(outgoingMutex_);
  if (outgoing_.empty()) {
    // Cleared under the lock that enqueue uses, so a message queued after this check claims a new
    // turn instead of being left behind.
    writing_ = false;
    return nullptr;
  }
  Outgoing next = std::move(outgoing_.front());
  outgoing_.pop_front();
  writingPush_ = next.push;
  return std::move(next.message);
}

const std::string& IPCConnection::serialise(const IPCMessage& message) {
  const std::string& text = message.text();
  QLog("JSON : %@", text);
  return text;
}

bool IPCConnection::writeSome(const IPCMessage& message, std::size_t& sent) {
  const std::string& text = message.text();
  const auto sentNow = socket_->trySend(std::string_view(text).substr(sent));
  if (!sentNow) {
    notifyWrite(IPCWriteError{sentNow.error()});
    written(message);
    // After a failed send, the messages waiting are discarded unwritten with their bytes given
    // back, and this message counts as finished.
    letQueuedGo();
    return true;
  }
  sent += *sentNow;
  // After a partial send, sent holds the offset to resume from on the next call.
  if (sent < text.size()) {
    return false;
  }
  notifyWrite(std::nullopt);
  written(message);
  return true;
}

void IPCConnection::letQueuedGo() {
  std::deque<Outgoing> queued;
  {
    std::lock_guard lock(outgoingMutex_);
    queued.swap(outgoing_);
  }
  // Each discarded message gives back its bytes under its own kind; the delegate hears nothing of
  // these.
  for (const Outgoing& each : queued) {
    release(sizeOf(*each.message), each.push);
  }
}

void IPCConnection::writeOutgoing(std::shared_ptr<const IPCMessage> message, std::size_t sent) {
  const UidLogScope scope(logUid_);
  for (;;) {
    if (!message) {
      message = nextOutgoing();
      if (!message) {
        break;
      }
      // Called for its log of the text; the returned text is not needed here.
      serialise(*message);
      sent = 0;
    }
    if (!writeSome(*message, sent)) {
      // The turn stays taken, so nothing overtakes the rest of this reply.
      writeWhenThereIsRoom(std::move(message), sent);
      return;
    }
    message = nullptr;
  }
  endWhenDone();
}

void IPCConnection::writeOutgoingWithoutWaiting() {
  const UidLogScope scope(logUid_);
  while (std::shared_ptr<const IPCMessage> message = nextOutgoing()) {
    serialise(*message);
    std::size_t sent = 0;
    if (!writeSome(*message, sent)) {
      // The socket is full: this reply is finished, and the others written, once it has room.
      writeWhenThereIsRoom(std::move(message), sent);
      return;
    }
  }
  endWhenDone();
}

void IPCConnection::writeWhenThereIsRoom(std::shared_ptr<const IPCMessage> message,
                                         std::size_t sent) {
  // Carried on by the thread that waited, which neither blocks nor writes more than the socket
  // takes: a hop to the write queue would start a thread for each of the many connections whose
  // waits end together (their clients leave at once, their timeouts pass). This reply holds the
  // writer's turn, so nothing else writes for the connection meanwhile.
  platform::UnixSocket::whenWritable(
      socket_, [self = shared_from_this(), message = std::move(message),
                sent](std::optional<platform::SocketError> error) mutable {
        if (error) {
          self->notifyWrite(IPCWriteError{*error});
          self->written(*message);
          self->letQueuedGo();
          // Runs the turn on, so messages queued after the discarded ones are written and the turn
          // is released once the queue is empty.
          self->writeOutgoing();
          return;
        }
        self->writeOutgoing(std::move(message), sent);
      });
}

void IPCConnection::notifyWrite(std::optional<IPCWriteError> error) {
  auto delegate = this->delegate();
  // Nothing is posted without a delegate, and when wantsSuccessfulWrites is false only errors are
  // posted.
  if (!delegate || (!error && !delegate->wantsSuccessfulWrites())) {
    return;
  }
  callbackQueue_->async([self = shared_from_this(), delegate, error = std::move(error)] {
    const UidLogScope scope(self->logUid_);
    delegate->connection(self, error);
  });
}

} // namespace lmr
