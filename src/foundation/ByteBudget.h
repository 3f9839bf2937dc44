#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace lmr {

// Bytes that several holders draw from one limit: the request lines all connections of one user
// keep while they wait for their end, or the replies they hold for clients that do not read.
// A budget may lie within a larger one (`within`, shared by the budgets of many users): what it
// takes, charges and gives back is taken, charged and given back there too, and it has room only
// while both have. Thread-safe.
class ByteBudget {
public:
  explicit ByteBudget(std::size_t limit, std::shared_ptr<ByteBudget> within = nullptr)
      : limit_(limit), within_(std::move(within)) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  std::size_t limit() const { return limit_; }
  // Whether this budget, or the one it lies within, is used up.
  bool spent() const;
  // The budget it lies within, if any.
  const ByteBudget* within() const { return within_.get(); }

  // Takes the bytes; false, taking nothing, when they would pass the limit.
  bool take(std::size_t bytes);
  // Gives back bytes taken or charged before.
  void give(std::size_t bytes);
  std::size_t used() const;

  // Takes the bytes even past the limit: what is already made (a reply) is counted, and those
  // who wait for room wait until it is given back.
  void charge(std::size_t bytes);
  // Waits while the budget is spent(), until bytes are given back or `stop` is set and wake()
  // called.
  void waitForRoom(const std::atomic<bool>& stop);
  // Wakes every waiter (of the budget it lies within too) to look at its stop flag again.
  void wake();

  // Bytes taken and given back when it goes; moves, never copies.
  class Reservation {
  public:
    Reservation() = default;
    Reservation(std::shared_ptr<ByteBudget> budget, std::size_t bytes)
        : budget_(std::move(budget)), bytes_(bytes) {}
    Reservation(Reservation&& other) noexcept
        : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
    Reservation& operator=(Reservation&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = std::move(other.budget_);
        bytes_ = std::exchange(other.bytes_, 0);
      }
      return *this;
    }
    ~Reservation() { release(); }

  private:
    void release() {
      if (budget_ && bytes_ > 0) {
        budget_->give(bytes_);
      }
      bytes_ = 0;
    }

    std::shared_ptr<ByteBudget> budget_;
    std::size_t bytes_ = 0;
  };

private:
  bool takeHere(std::size_t bytes);
  void giveHere(std::size_t bytes);
  void waitForRoomHere(const std::atomic<bool>& stop);

  const std::size_t limit_;
  const std::shared_ptr<ByteBudget> within_;
  // Counted without the lock, which only those waiting for room and those waking them take:
  // every request and reply of a user's connections passes here.
  std::atomic<std::size_t> used_{0};
  std::mutex mutex_;
  std::condition_variable room_;
};

} // namespace lmr
