/*
 * Cuts incoming bytes into lines. keep grows the pending line against the length cap and the
 * budget, and append hands out each finished line with its budget reservation, or one piece for
 * each dropped line.
 */
#include "foundation/IPCLineFramer.h"

namespace lmr {

IPCLineFramer::~IPCLineFramer() {
  release();
}

bool IPCLineFramer::append(std::string_view bytes, const std::function<bool(Piece&&)>& each) {
  for (std::size_t newline = bytes.find('\n'); newline != std::string_view::npos;
       newline = bytes.find('\n')) {
    const std::string_view head = bytes.substr(0, newline);
    bytes.remove_prefix(newline + 1);
    // A newline ends the line being skipped; its head belonged to the dropped line.
    if (skippingTooLongLine_) {
      skippingTooLongLine_ = false;
      continue;
    }
    std::optional<Piece> dropped = keep(head);
    if (dropped) {
      // The dropped line ends at this newline, so the bytes after it start a new line.
      skippingTooLongLine_ = false;
      if (!each(*std::move(dropped))) {
        return false;
      }
      continue;
    }
    // The reservation takes over the reserved bytes, so release will not give them back a second
    // time.
    Piece line{std::move(pending_), false, false, ByteBudget::Reservation(budget_, reserved_)};
    reserved_ = 0;
    pending_.clear();
    if (!each(std::move(line))) {
      return false;
    }
  }
  if (!skippingTooLongLine_) {
    if (std::optional<Piece> dropped = keep(bytes)) {
      return each(*std::move(dropped));
    }
  }
  return true;
}

std::optional<IPCLineFramer::Piece> IPCLineFramer::keep(std::string_view bytes) {
  const bool tooLong = pending_.size() + bytes.size() > maxLineLength_;
  const bool overBudget = !tooLong && budget_ && !budget_->take(bytes.size());
  if (tooLong || overBudget) {
    release();
    pending_.clear();
    pending_.shrink_to_fit();
    skippingTooLongLine_ = true;
    return Piece{std::string(), tooLong, overBudget, {}};
  }
  if (budget_) {
    reserved_ += bytes.size();
  }
  pending_.append(bytes);
  return std::nullopt;
}

void IPCLineFramer::release() {
  if (budget_ && reserved_ > 0) {
    budget_->give(reserved_);
  }
  reserved_ = 0;
}

} // namespace lmr
