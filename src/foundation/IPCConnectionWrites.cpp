#include "foundation/IPCConnection.h"

#include "foundation/QLog.h"

#include <string_view>
#include <utility>

namespace lmr {

using nlohmann::json;

thread_local IPCConnection::WritingHere* IPCConnection::writingHere_ = nullptr;

IPCConnection::WritingHere::WritingHere() : outer_(writingHere_) {
  writingHere_ = this;
}

IPCConnection::WritingHere::~WritingHere() {
  writingHere_ = outer_;
  for (const auto& connection : connections_) {
    connection->writeOutgoingWithoutWaiting();
  }
}

void IPCConnection::scheduleResponse(const json& dictionary) {
  scheduleResponse(std::make_shared<const IPCMessage>(dictionary));
}

void IPCConnection::scheduleResponse(std::shared_ptr<const IPCMessage> message) {
  QLog("Enter to scheduleResponse: %@", message->dictionary());
  {
    std::lock_guard lock(outgoingMutex_);
    outgoing_.push_back(std::move(message));
    if (writing_) {
      return;
    }
    writing_ = true;
  }
  if (writingHere_ != nullptr) {
    writingHere_->connections_.push_back(shared_from_this());
    return;
  }
  writeQueue_->async([self = shared_from_this()] { self->writeOutgoing(); });
}

std::shared_ptr<const IPCMessage> IPCConnection::nextOutgoing() {
  std::lock_guard lock(outgoingMutex_);
  if (outgoing_.empty()) {
    writing_ = false;
    return nullptr;
  }
  std::shared_ptr<const IPCMessage> next = std::move(outgoing_.front());
  outgoing_.pop_front();
  return next;
}

const std::string* IPCConnection::serialise(const IPCMessage& message) {
  const std::expected<std::string, std::string>& text = message.text();
  if (!text) {
    notifyWrite(IPCWriteError{std::nullopt, text.error()});
    return nullptr;
  }
  QLog("JSON : %@", *text);
  return &*text;
}

void IPCConnection::writeWaiting(std::string_view bytes) {
  const std::optional<platform::SocketError> error = socket_->writeAll(bytes);
  notifyWrite(error ? std::optional(IPCWriteError{error, {}}) : std::nullopt);
}

void IPCConnection::writeOutgoing() {
  while (const std::shared_ptr<const IPCMessage> message = nextOutgoing()) {
    if (const std::string* text = serialise(*message)) {
      writeWaiting(*text);
    }
  }
}

void IPCConnection::writeOutgoingWithoutWaiting() {
  while (const std::shared_ptr<const IPCMessage> message = nextOutgoing()) {
    const std::string* text = serialise(*message);
    if (text == nullptr) {
      continue;
    }
    const auto sent = socket_->trySend(*text);
    if (!sent) {
      notifyWrite(IPCWriteError{sent.error(), {}});
      continue;
    }
    if (*sent < text->size()) {
      // The socket is full: this reply is finished, and the others written, by writeQueue, which
      // may wait for room. The turn stays taken, so nothing overtakes the rest of this one.
      writeQueue_->async([self = shared_from_this(), message, sent = *sent] {
        self->writeWaiting(std::string_view(*message->text()).substr(sent));
        self->writeOutgoing();
      });
      return;
    }
    notifyWrite(std::nullopt);
  }
}

void IPCConnection::notifyWrite(std::optional<IPCWriteError> error) {
  auto delegate = this->delegate();
  if (!delegate || (!error && !delegate->wantsSuccessfulWrites())) {
    return;
  }
  callbackQueue_->async([self = shared_from_this(), delegate, error = std::move(error)] {
    delegate->connection(self, error);
  });
}

} // namespace lmr
