#pragma once

#include "platform/Unicode.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lmr {

// Orders texts by their canonical key, so that two spellings of the same name (a precomposed
// and a decomposed accent) are one key.
struct CanonicalLess {
  bool operator()(std::string_view a, std::string_view b) const {
    return unicode::canonicallyLess(a, b);
  }
};

// A dictionary from text to bytes: a folder cleaner's scan result and purge result (folder path
// -> bytes), and the entries a client chose to purge (path or name -> bytes). Keys follow the
// canonical equivalence of names and paths; iteration is in the order of their canonical keys,
// so every run visits them alike.
using SizeDictionary = std::map<std::string, std::uint64_t, CanonicalLess>;

// The dictionary's text for log lines: ["key": bytes, ...], or [:] when empty; past the length
// of a logged text the rest is counted: [..., ... and N more].
std::string describe(const SizeDictionary& dictionary);

} // namespace lmr
