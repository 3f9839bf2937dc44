#pragma once

#include "platform/NestingDepth.h"

#include <cstdint>
#include <string_view>

namespace lmr::platform {

// The deepest a value of a property list may lie below its top object, as deep as requests nest.
inline constexpr int kMaximumPropertyListDepth = kMaximumNestingDepth;

// What the library builds from a list, counted as kPropertyListObjectCost per object met (once
// per reference) plus the bytes of its text or data, stays within kMaximumPropertyListCost: this
// bounds the memory one list can make the reader spend.
inline constexpr std::uint64_t kPropertyListObjectCost = 16;
inline constexpr std::uint64_t kMaximumPropertyListCost = std::uint64_t{32} << 20;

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
