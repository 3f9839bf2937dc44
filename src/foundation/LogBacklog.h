#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace lmr::logging {

// Keeps count of log work that has been handed to a queue and not finished, so that a program
// can wait for its last lines before it exits. Work is counted per ticket; a line keeps its
// ticket from its composition to its write in the sink, so waiting covers both.
class LogBacklog {
public:
  using Ticket = std::uint64_t;

  static LogBacklog& shared();

  // Opens a ticket for work about to be submitted. On a thread running the work of a ticket
  // (see Work below), the work is counted as part of that ticket instead of a new one.
  Ticket open();
  void close(Ticket ticket);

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

  std::mutex mutex_;
  std::condition_variable closed_;
  Ticket nextTicket_ = 0;
  std::multiset<Ticket> openTickets_;
};

} // namespace lmr::logging
