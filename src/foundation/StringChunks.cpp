/*
 * Implements chunks() by walking the text's grapheme clusters and opening a new piece each time
 * the current one holds `length` of them.
 */
#include "foundation/StringChunks.h"

#include "platform/Unicode.h"

namespace lmr {

std::vector<std::string> chunks(std::string_view text, long length) {
  std::vector<std::string> pieces;
  if (text.empty() || length < 1) {
    return pieces;
  }
  // Starting at `length` makes the first cluster open the first piece: length 2 over "abc" gives
  // "ab", then "c".
  long charactersInPiece = length;
  for (std::string& character : unicode::graphemes(text)) {
    if (charactersInPiece == length) {
      pieces.emplace_back();
      charactersInPiece = 0;
    }
    pieces.back() += character;
    ++charactersInPiece;
  }
  return pieces;
}

} // namespace lmr
