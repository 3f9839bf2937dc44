#pragma once

#include <mutex>

namespace lmr::platform {

// Owns one socket descriptor that several threads use at once: the owner may close it while a
// queue is blocked in recv() or accept() on it. The number is handed back to the kernel only
// once no call is using it, so a number the kernel reuses for a later socket can never reach the
// callers of this object.
class SocketDescriptor {
public:
  explicit SocketDescriptor(int fd) : fd_(fd) {}
  ~SocketDescriptor();
  SocketDescriptor(const SocketDescriptor&) = delete;
  SocketDescriptor& operator=(const SocketDescriptor&) = delete;

  // Keeps the descriptor open for the duration of one system call.
  class Use {
  public:
    explicit Use(SocketDescriptor* owner) : owner_(owner) {}
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    explicit operator bool() const { return owner_ != nullptr; }
    int fd() const { return owner_->fd_; }

  private:
    SocketDescriptor* owner_;
  };

  // An empty Use once the descriptor has been closed.
  Use use();
  // Ends both directions: a call blocked on the descriptor returns.
  void shutdown();
  // Idempotent. Calls in progress are woken and the number is released when the last one ends.
  void close();

private:
  void release();

  std::mutex mutex_;
  int fd_;
  bool closed_ = false;
  int users_ = 0;
};

} // namespace lmr::platform
