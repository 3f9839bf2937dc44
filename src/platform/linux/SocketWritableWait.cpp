// One thread that waits for room on every socket whose writer found it full, so that a writer
// whose peer does not read holds no thread while it waits.

#include "platform/UnixSocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace lmr::platform {

namespace {

using WaitClock = std::chrono::steady_clock;

class WritableWaits {
public:
  struct Waiter {
    std::shared_ptr<UnixSocket> socket;
    // Keeps the descriptor's number ours while it is polled; a close() meanwhile shuts the
    // socket down, which ends the wait.
    std::unique_ptr<SocketDescriptor::Use> use;
    std::optional<WaitClock::time_point> deadline;
    UnixSocket::WritableHandler then;
  };

  // Never destroyed: its thread may still run while the process exits.
  static WritableWaits& shared() {
    static WritableWaits* const waits = new WritableWaits();
    return *waits;
  }

  void add(Waiter waiter) {
    {
      std::lock_guard lock(mutex_);
      waiters_.push_back(std::move(waiter));
    }
    wake();
  }

private:
  WritableWaits() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::thread([this] { run(); }).detach();
  }

  void wake() const {
    const std::uint64_t one = 1;
    // A failed write means the counter is already non-zero: the thread wakes all the same.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }

  void run() {
    std::vector<pollfd> polled;
    std::vector<std::list<Waiter>::iterator> waitersPolled;
    for (;;) {
      polled.assign(1, pollfd{wakeFd_, POLLIN, 0});
      waitersPolled.clear();
      std::optional<WaitClock::time_point> soonest;
      {
        std::lock_guard lock(mutex_);
        for (auto waiter = waiters_.begin(); waiter != waiters_.end(); ++waiter) {
          polled.push_back(pollfd{waiter->use->fd(), POLLOUT, 0});
          waitersPolled.push_back(waiter);
          if (waiter->deadline && (!soonest || *waiter->deadline < *soonest)) {
            soonest = waiter->deadline;
          }
        }
      }
      int timeoutMs = -1;
      if (soonest) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*soonest - WaitClock::now());
        timeoutMs = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
      }
      if (wakeFd_ < 0) {
        // Without the event descriptor new waiters are seen by looking again soon.
        timeoutMs = timeoutMs < 0 ? wakeless : std::min(timeoutMs, wakeless);
      }
      if (::poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR) {
        // Only a lack of kernel memory gets here; the waiters are polled again after a pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if ((polled[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
      }
      // Only this thread removes waiters, so the iterators taken above still stand.
      std::vector<std::pair<UnixSocket::WritableHandler, std::optional<SocketError>>> done;
      const WaitClock::time_point now = WaitClock::now();
      {
        std::lock_guard lock(mutex_);
        for (std::size_t index = 0; index < waitersPolled.size(); ++index) {
          const auto waiter = waitersPolled[index];
          if (polled[index + 1].revents != 0) {
            done.emplace_back(std::move(waiter->then), std::nullopt);
          } else if (waiter->deadline && *waiter->deadline <= now) {
            done.emplace_back(std::move(waiter->then), SocketError::fromErrno(EAGAIN));
          } else {
            continue;
          }
          waiters_.erase(waiter);
        }
      }
      for (auto& [then, error] : done) {
        then(std::move(error));
      }
    }
  }

  static constexpr int wakeless = 20;

  const int wakeFd_;
  std::mutex mutex_;
  std::list<Waiter> waiters_;
};

} // namespace

void UnixSocket::whenWritable(std::shared_ptr<UnixSocket> socket, WritableHandler then) {
  auto use = std::unique_ptr<SocketDescriptor::Use>(
      new SocketDescriptor::Use(socket->descriptor_.use()));
  if (!*use) {
    then(SocketError::notConnected());
    return;
  }
  std::optional<WaitClock::time_point> deadline;
  if (const std::int64_t timeoutMs = socket->sendTimeoutMs_.load(std::memory_order_relaxed);
      timeoutMs > 0) {
    deadline = WaitClock::now() + std::chrono::milliseconds(timeoutMs);
  }
  WritableWaits::shared().add(
      {std::move(socket), std::move(use), deadline, std::move(then)});
}

} // namespace lmr::platform
