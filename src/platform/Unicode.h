#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lmr::unicode {

// Names and paths are compared under canonical equivalence: every value has one normalised key
// (NFD, as the target file system stores names), and equality and hashing go through it.
// Invalid UTF-8 is kept byte for byte.
std::string canonicalKey(std::string_view text);
bool canonicallyEqual(std::string_view a, std::string_view b);
// Orders texts by their canonical keys.
bool canonicallyLess(std::string_view a, std::string_view b);
std::size_t canonicalHash(std::string_view text);

// The canonical key of the text with every character in lower case: the key under which two
// texts that differ only in letter case or in how accents are spelled are equal. ASCII text
// needs neither decoder nor normaliser and is only lowered.
std::string lowercasedKey(std::string_view text);

bool isValidUTF8(std::string_view bytes);
// The text with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD, for
// writers whose readers expect valid UTF-8.
std::string replacingInvalidUTF8(std::string_view bytes);
// The text itself when it is valid UTF-8; otherwise with every '%' and every byte that is not
// part of a valid UTF-8 sequence percent-encoded ("%25", "%FF"), which keeps apart texts whose
// bytes differ.
std::string percentEncodingInvalidUTF8(std::string_view bytes);

// Splits text into user-perceived characters (extended grapheme clusters).
std::vector<std::string> graphemes(std::string_view text);

struct CanonicalHash {
  std::size_t operator()(std::string_view text) const { return canonicalHash(text); }
};
struct CanonicalEqual {
  bool operator()(std::string_view a, std::string_view b) const { return canonicallyEqual(a, b); }
};
// Values by text, two canonically equal texts being one key.
template <typename Value>
using CanonicalMap = std::unordered_map<std::string, Value, CanonicalHash, CanonicalEqual>;

} // namespace lmr::unicode
