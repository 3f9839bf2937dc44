#pragma once

namespace lmr::platform {

// Deepest nesting of arrays and dictionaries taken from outside, in a request or in a user's
// property list: deeper input is refused before anything walks it, since whatever walks it
// recursively would exhaust its stack.
inline constexpr int kMaximumNestingDepth = 512;

} // namespace lmr::platform
