#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

// Cuts a client's byte stream into "\n"-terminated request lines. Bytes after the last "\n" wait
// for the reads that complete them, so a request split over several reads comes out once, whole.
// A pending line may not grow past the limit: it is then dropped, and so is every byte up to the
// next "\n", without being kept.
class IPCLineFramer {
public:
  struct Piece {
    // The line without its "\n"; empty when the piece was dropped for its length.
    std::string line;
    bool tooLong = false;
  };

  explicit IPCLineFramer(std::size_t maxLineLength) : maxLineLength_(maxLineLength) {}

  // The pieces that the bytes complete, in stream order. A line dropped for its length yields one
  // tooLong piece, at the moment it passes the limit.
  std::vector<Piece> append(std::string_view bytes);

  // The bytes of the line not yet terminated (none while a too-long line is being skipped).
  std::size_t pendingSize() const { return pending_.size(); }

private:
  void keep(std::string_view bytes, std::vector<Piece>& pieces);

  std::size_t maxLineLength_;
  std::string pending_;
  bool skippingTooLongLine_ = false;
};

} // namespace lmr
