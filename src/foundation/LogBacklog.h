#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace lmr::logging {

// Keeps count of log work that has been handed to a queue and not finished, so that a program
// can wait for its last lines before it exits. Work is counted per ticket; a line keeps its
// ticket from its composition to its write in the sink, so waiting covers both.
//
// It also bounds the bytes of the lines waiting: a client that makes the daemon log faster than
// the file takes it must not grow the daemon's memory without end. Once the waiting lines hold
// maxHeldBytes, new lines are dropped and counted until the sink has caught up.
class LogBacklog {
public:
  using Ticket = std::uint64_t;
  static constexpr std::size_t defaultMaxHeldBytes = 8 * 1024 * 1024;

  explicit LogBacklog(std::size_t maxHeldBytes = defaultMaxHeldBytes)
      : maxHeldBytes_(maxHeldBytes) {}

  static LogBacklog& shared();

  // Opens a ticket for a line of about `bytes` bytes about to be submitted; none, counting the
  // line as dropped, when the lines waiting already hold maxHeldBytes. On a thread running the
  // work of a ticket (see Work below), the work is counted as part of that ticket instead of a
  // new one, and is never dropped: it is the rest of a line already admitted.
  std::optional<Ticket> open(std::size_t bytes);
  void close(Ticket ticket);

  // The lines dropped since the last call.
  std::size_t takeDroppedLines();
  // The bytes of the lines waiting.
  std::size_t heldBytes();

  // A mark between the tickets opened so far and those opened later.
  Ticket mark();
  // Whether a ticket opened before `mark` is still open.
  bool hasOpenWorkBefore(Ticket mark);
  // Blocks until no ticket opened before `mark` is open. Work opened after the mark is not
  // waited for, so a steady stream of lines from other threads cannot hold a waiter back.
  void waitForWorkBefore(Ticket mark);

  // The running work of one ticket: marks the calling thread as working for it and closes it
  // when destroyed.
  class Work {
  public:
    Work(LogBacklog& backlog, Ticket ticket);
    ~Work();
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

  private:
    LogBacklog& backlog_;
    Ticket ticket_;
  };

private:
  bool isOpenBefore(Ticket mark) const;

  struct OpenTicket {
    // Work items of the ticket not finished.
    std::size_t opens = 0;
    std::size_t bytes = 0;
  };

  const std::size_t maxHeldBytes_;
  std::mutex mutex_;
  std::condition_variable closed_;
  Ticket nextTicket_ = 0;
  std::map<Ticket, OpenTicket> openTickets_;
  std::size_t heldBytes_ = 0;
  std::size_t droppedLines_ = 0;
};

} // namespace lmr::logging
