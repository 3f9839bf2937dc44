#pragma once

#include <string_view>

namespace lmr::platform {

// Deeper nesting than this is no property list we need, and would only cost stack.
inline constexpr int kMaximumPropertyListDepth = 256;

// libplist asserts, and so ends the process, on some malformed binary lists, and it copies an
// object once for every reference to it. Property lists come from users' files, so every binary
// list is checked here before the library sees it: the header, the trailer and its sizes, the
// offset table and every offset in it, each object reachable from the top one (its kind, its
// length within the object area, references in range, dictionary keys that are strings, text
// without NUL or invalid characters), the nesting depth, no cycle, and the size of the tree the
// library would build, shared objects counted once per reference. Gives why `bytes` is refused,
// or nullptr when it may be handed to libplist.
const char* binaryPropertyListFault(std::string_view bytes);

} // namespace lmr::platform
