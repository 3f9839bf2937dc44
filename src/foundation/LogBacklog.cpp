#include "foundation/LogBacklog.h"

#include <optional>

namespace lmr::logging {

namespace {
thread_local std::optional<LogBacklog::Ticket> currentTicket;
} // namespace

LogBacklog& LogBacklog::shared() {
  // Never destroyed: queue threads may still finish log work while the process exits.
  static auto* const backlog = new LogBacklog();
  return *backlog;
}

LogBacklog::Ticket LogBacklog::open() {
  const std::lock_guard lock(mutex_);
  const Ticket ticket = currentTicket.value_or(nextTicket_++);
  openTickets_.insert(ticket);
  return ticket;
}

void LogBacklog::close(Ticket ticket) {
  {
    const std::lock_guard lock(mutex_);
    const auto found = openTickets_.find(ticket);
    if (found != openTickets_.end()) {
      openTickets_.erase(found);
    }
  }
  closed_.notify_all();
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
  return !openTickets_.empty() && *openTickets_.begin() < mark;
}

LogBacklog::Work::Work(LogBacklog& backlog, Ticket ticket) : backlog_(backlog), ticket_(ticket) {
  currentTicket = ticket;
}

LogBacklog::Work::~Work() {
  currentTicket.reset();
  backlog_.close(ticket_);
}

} // namespace lmr::logging
