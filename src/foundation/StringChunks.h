#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lmr {

// Splits text into consecutive pieces of at most `length` user-perceived characters (extended
// grapheme clusters, so a letter with its combining accents is never cut apart); the last piece
// may be shorter. An empty text, or a length below 1, gives no pieces.
std::vector<std::string> chunks(std::string_view text, long length);

} // namespace lmr
