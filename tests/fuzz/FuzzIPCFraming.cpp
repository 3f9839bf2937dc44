// The request framing and decoding of a connection, fed the input in reads of varying sizes.
// The lines must be those of cutting the whole stream at each "\n", a line longer than the
// limit dropped as one tooLong piece; decoding a line never throws and gives an object or a
// reason.

#include "foundation/IPCLineFramer.h"
#include "foundation/IPCRequestDecoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Piece = lmr::IPCLineFramer::Piece;

// What the framer must give for the whole stream.
std::vector<Piece> expectedPieces(std::string_view stream, std::size_t limit) {
  std::vector<Piece> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = stream.find('\n', start);
    const std::size_t length = (end == std::string_view::npos ? stream.size() : end) - start;
    if (length > limit) {
      Piece dropped;
      dropped.tooLong = true;
      pieces.push_back(std::move(dropped));
    } else if (end != std::string_view::npos) {
      Piece line;
      line.line = std::string(stream.substr(start, length));
      pieces.push_back(std::move(line));
    }
    if (end == std::string_view::npos) {
      return pieces;
    }
    start = end + 1;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  // The first byte sets the line limit, the second the sizes of the reads.
  const std::size_t limit = 1 + data[0] % 64 * 8;
  const std::size_t readSeed = data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  lmr::IPCLineFramer framer(limit);
  std::vector<Piece> pieces;
  for (std::size_t offset = 0, read = 0; offset < stream.size(); ++read) {
    const std::size_t length = 1 + (readSeed * 7 + read * 13) % 97;
    framer.append(stream.substr(offset, length), [&](Piece&& piece) {
      pieces.push_back(std::move(piece));
      return true;
    });
    offset += length;
  }
  const std::vector<Piece> expected = expectedPieces(stream, limit);
  if (pieces.size() != expected.size()) {
    std::abort();
  }
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    if (pieces[index].tooLong != expected[index].tooLong ||
        pieces[index].line != expected[index].line) {
      std::abort();
    }
    const auto decoded = lmr::decodeRequest(pieces[index].line, 512);
    if (decoded) {
      if (!decoded->is_object()) {
        std::abort();
      }
      // What the log and the dispatcher do with a request: write it out.
      (void)decoded->dump();
    }
  }
  if (framer.pendingSize() > limit) {
    std::abort();
  }
  return 0;
}
