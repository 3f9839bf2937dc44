#include "foundation/IPCLineFramer.h"

namespace lmr {

IPCLineFramer::~IPCLineFramer() {
  release();
}

std::vector<IPCLineFramer::Piece> IPCLineFramer::append(std::string_view bytes) {
  std::vector<Piece> pieces;
  for (std::size_t newline = bytes.find('\n'); newline != std::string_view::npos;
       newline = bytes.find('\n')) {
    const std::string_view head = bytes.substr(0, newline);
    bytes.remove_prefix(newline + 1);
    if (skippingTooLongLine_) {
      skippingTooLongLine_ = false;
      continue;
    }
    keep(head, pieces);
    if (skippingTooLongLine_) {
      skippingTooLongLine_ = false;
      continue;
    }
    pieces.push_back(
        Piece{std::move(pending_), false, false, ByteBudget::Reservation(budget_, reserved_)});
    reserved_ = 0;
    pending_.clear();
  }
  if (!skippingTooLongLine_) {
    keep(bytes, pieces);
  }
  return pieces;
}

void IPCLineFramer::keep(std::string_view bytes, std::vector<Piece>& pieces) {
  const bool tooLong = pending_.size() + bytes.size() > maxLineLength_;
  const bool overBudget = !tooLong && budget_ && !budget_->take(bytes.size());
  if (tooLong || overBudget) {
    release();
    pending_.clear();
    pending_.shrink_to_fit();
    skippingTooLongLine_ = true;
    pieces.push_back(Piece{std::string(), tooLong, overBudget, {}});
    return;
  }
  if (budget_) {
    reserved_ += bytes.size();
  }
  pending_.append(bytes);
}

void IPCLineFramer::release() {
  if (budget_ && reserved_ > 0) {
    budget_->give(reserved_);
  }
  reserved_ = 0;
}

} // namespace lmr
