#pragma once

#include "foundation/ByteBudget.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lmr {

// Cuts a client's byte stream into "\n"-terminated request lines. Bytes after the last "\n" wait
// for the reads that complete them, so a request split over several reads comes out once, whole.
// A pending line may not grow past the limit, nor past what the shared budget still allows (the
// pending lines of every connection of one user): it is then dropped, and so is every byte up to
// the next "\n", without being kept.
class IPCLineFramer {
public:
  struct Piece {
    // The line without its "\n"; empty when the piece was dropped.
    std::string line;
    // Dropped for its own length.
    bool tooLong = false;
    // Dropped because the budget had no room for it.
    bool overBudget = false;
    // The line's bytes stay drawn from the budget until the piece goes, so that lines being
    // decoded and handed over count too.
    ByteBudget::Reservation reservation;
  };

  explicit IPCLineFramer(std::size_t maxLineLength, std::shared_ptr<ByteBudget> budget = nullptr)
      : maxLineLength_(maxLineLength), budget_(std::move(budget)) {}
  ~IPCLineFramer();
  IPCLineFramer(const IPCLineFramer&) = delete;
  IPCLineFramer& operator=(const IPCLineFramer&) = delete;

  // Draws the pending bytes from this budget from now on; call before the first append.
  void setBudget(std::shared_ptr<ByteBudget> budget) { budget_ = std::move(budget); }

  // Hands `each` the pieces that the bytes complete, in stream order, one at a time: a line is
  // cut only once the one before has been dealt with, so a caller that waits before dealing with
  // a piece holds the rest of the bytes as they came, not as lines. A dropped line yields one
  // piece, at the moment it passes a limit. When `each` says false, the framer stops there and
  // is not to be used again; append then says false too.
  bool append(std::string_view bytes, const std::function<bool(Piece&&)>& each);

  // The bytes of the line not yet terminated (none while a dropped line is being skipped).
  std::size_t pendingSize() const { return pending_.size(); }

private:
  // Keeps the bytes in the pending line; a piece for the line dropped when they pass a limit.
  std::optional<Piece> keep(std::string_view bytes);
  // Gives the pending line's bytes back to the budget.
  void release();

  std::size_t maxLineLength_;
  std::shared_ptr<ByteBudget> budget_;
  std::string pending_;
  // Taken from the budget for pending_.
  std::size_t reserved_ = 0;
  bool skippingTooLongLine_ = false;
};

} // namespace lmr
