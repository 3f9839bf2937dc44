/*
 * Owns a socket descriptor whose number use() lends out under a count, so that close() can run
 * while other threads still block on it. With uses outstanding, close() only shuts the socket down
 * and marks it closed. The release of the last use then closes the number.
 */
#include "platform/SocketDescriptor.h"

#include <sys/socket.h>
#include <unistd.h>

namespace lmr::platform {

SocketDescriptor::~SocketDescriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

SocketDescriptor::Use::~Use() {
  if (owner_ != nullptr) {
    owner_->release();
  }
}

SocketDescriptor::Use SocketDescriptor::use() {
  std::lock_guard lock(mutex_);
  if (closed_ || fd_ < 0) {
    return Use(nullptr);
  }
  ++users_;
  return Use(this);
}

void SocketDescriptor::release() {
  std::lock_guard lock(mutex_);
  --users_;
  if (closed_ && users_ == 0 && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void SocketDescriptor::shutdown() {
  std::lock_guard lock(mutex_);
  if (!closed_ && fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
}

void SocketDescriptor::close() {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return;
  }
  closed_ = true;
  if (fd_ < 0) {
    return;
  }
  if (users_ > 0) {
    // Wake the blocked calls; the last of them releases the number.
    ::shutdown(fd_, SHUT_RDWR);
  } else {
    ::close(fd_);
    fd_ = -1;
  }
}

} // namespace lmr::platform
