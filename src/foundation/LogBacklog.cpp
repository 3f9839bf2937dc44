/*
 * Counts queued log work per ticket and bounds the bytes of the lines waiting. A thread-local
 * ticket set by Work makes log work started while a ticket's work runs join that ticket. close
 * removes a ticket once all its work items are done, waking waiters that compare the oldest open
 * ticket with their mark.
 */
#include "foundation/LogBacklog.h"

#include <utility>

namespace lmr::logging {

namespace {
thread_local std::optional<LogBacklog::Ticket> currentTicket;
} // namespace

LogBacklog& LogBacklog::shared() {
  // Never destroyed: queue threads may still finish log work while the process exits.
  static auto* const backlog = new LogBacklog();
  return *backlog;
}

std::optional<LogBacklog::Ticket> LogBacklog::open(std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  if (currentTicket) {
    // Nested work adds one more item to the running ticket, with no byte check and no new bytes.
    ++openTickets_[*currentTicket].opens;
    return currentTicket;
  }
  if (heldBytes_ >= maxHeldBytes_) {
    ++droppedLines_;
    return std::nullopt;
  }
  const Ticket ticket = nextTicket_++;
  openTickets_[ticket] = OpenTicket{1, bytes};
  heldBytes_ += bytes;
  return ticket;
}

void LogBacklog::close(Ticket ticket) {
  {
    const std::lock_guard lock(mutex_);
    const auto found = openTickets_.find(ticket);
    if (found != openTickets_.end() && --found->second.opens == 0) {
      heldBytes_ -= found->second.bytes;
      openTickets_.erase(found);
    }
  }
  closed_.notify_all();
}

std::size_t LogBacklog::takeDroppedLines() {
  const std::lock_guard lock(mutex_);
  return std::exchange(droppedLines_, 0);
}

std::size_t LogBacklog::heldBytes() {
  const std::lock_guard lock(mutex_);
  return heldBytes_;
}

LogBacklog::Ticket LogBacklog::mark() {
  const std::lock_guard lock(mutex_);
  return nextTicket_;
}

bool LogBacklog::hasOpenWorkBefore(Ticket mark) {
  const std::lock_guard lock(mutex_);
  return isOpenBefore(mark);
}

void LogBacklog::waitForWorkBefore(Ticket mark) {
  std::unique_lock lock(mutex_);
  closed_.wait(lock, [&] { return !isOpenBefore(mark); });
}

bool LogBacklog::isOpenBefore(Ticket mark) const {
  // The map is ordered, so its first key is the oldest open ticket: a mark of 5 with tickets 3 and
  // 7 open is still waiting.
  return !openTickets_.empty() && openTickets_.begin()->first < mark;
}

LogBacklog::Work::Work(LogBacklog& backlog, Ticket ticket) : backlog_(backlog), ticket_(ticket) {
  currentTicket = ticket;
}

LogBacklog::Work::~Work() {
  currentTicket.reset();
  backlog_.close(ticket_);
}

} // namespace lmr::logging
