#include "platform/Unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace lmr::unicode {

namespace {

const utf8proc_uint8_t* bytesOf(std::string_view text) {
  return reinterpret_cast<const utf8proc_uint8_t*>(text.data());
}

// Decodes the code point at the start of `text`; gives its length in bytes, or a negative value
// when the bytes there are not valid UTF-8.
utf8proc_ssize_t decode(std::string_view text, utf8proc_int32_t& codePoint) {
  return utf8proc_iterate(bytesOf(text), static_cast<utf8proc_ssize_t>(text.size()), &codePoint);
}

bool isASCII(std::string_view text) {
  for (unsigned char byte : text) {
    if (byte >= 0x80) {
      return false;
    }
  }
  return true;
}

// Length of the longest valid UTF-8 prefix of `text`.
std::size_t validPrefixLength(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    if (static_cast<unsigned char>(text[offset]) < 0x80) {
      ++offset;
      continue;
    }
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t length = decode(text.substr(offset), codePoint);
    if (length <= 0) {
      break;
    }
    offset += static_cast<std::size_t>(length);
  }
  return offset;
}

void appendDecomposed(std::string& key, std::string_view validRun) {
  if (isASCII(validRun)) {
    key.append(validRun);
    return;
  }
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(bytesOf(validRun), static_cast<utf8proc_ssize_t>(validRun.size()), &mapped,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  if (length < 0) {
    // Only an allocation failure gets here for valid input; the text then stands for itself.
    key.append(validRun);
    return;
  }
  key.append(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

} // namespace

std::string canonicalKey(std::string_view text) {
  if (isASCII(text)) {
    return std::string(text);
  }
  // Valid stretches are decomposed on their own; each invalid byte stays where it was, so two
  // names that differ only in bytes we cannot read never compare equal by accident.
  std::string key;
  key.reserve(text.size() + text.size() / 4);
  while (!text.empty()) {
    const std::size_t valid = validPrefixLength(text);
    appendDecomposed(key, text.substr(0, valid));
    text.remove_prefix(valid);
    if (!text.empty()) {
      key.push_back(text.front());
      text.remove_prefix(1);
    }
  }
  return key;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) {
    return true;
  }
  if (isASCII(a) && isASCII(b)) {
    return false;
  }
  return canonicalKey(a) == canonicalKey(b);
}

bool canonicallyLess(std::string_view a, std::string_view b) {
  // An ASCII character is its own key and keeps its place in the key of any text it starts or
  // ends a stretch of, so two texts that are ASCII up to their first difference are ordered by
  // it: a map of many paths is then ordered without making a key at each comparison.
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t index = 0;
  // Eight bytes at a time over the equal ASCII start that paths of one folder share.
  for (; index + 8 <= common; index += 8) {
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    std::memcpy(&left, a.data() + index, 8);
    std::memcpy(&right, b.data() + index, 8);
    if (left != right || ((left | right) & 0x8080808080808080U) != 0) {
      break;
    }
  }
  for (; index < common; ++index) {
    const auto left = static_cast<unsigned char>(a[index]);
    const auto right = static_cast<unsigned char>(b[index]);
    if ((left | right) >= 0x80) {
      return canonicalKey(a) < canonicalKey(b);
    }
    if (left != right) {
      return left < right;
    }
  }
  // One is the other followed by more, whose key is never empty.
  return a.size() < b.size();
}

std::size_t canonicalHash(std::string_view text) {
  if (isASCII(text)) {
    return std::hash<std::string_view>{}(text);
  }
  return std::hash<std::string>{}(canonicalKey(text));
}

bool isValidUTF8(std::string_view bytes) {
  return validPrefixLength(bytes) == bytes.size();
}

std::string replacingInvalidUTF8(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string result;
  result.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t valid = validPrefixLength(bytes);
    result.append(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (!bytes.empty()) {
      result.append(replacement);
      bytes.remove_prefix(1);
    }
  }
  return result;
}

std::string percentEncodingInvalidUTF8(std::string_view bytes) {
  if (isValidUTF8(bytes)) {
    return std::string(bytes);
  }
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  const auto appendEscaped = [&](std::string& out, unsigned char byte) {
    out += {'%', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
  };
  std::string result;
  result.reserve(bytes.size() + 8);
  while (!bytes.empty()) {
    const std::size_t valid = validPrefixLength(bytes);
    for (const char c : bytes.substr(0, valid)) {
      if (c == '%') {
        appendEscaped(result, '%');
      } else {
        result.push_back(c);
      }
    }
    bytes.remove_prefix(valid);
    if (!bytes.empty()) {
      appendEscaped(result, static_cast<unsigned char>(bytes.front()));
      bytes.remove_prefix(1);
    }
  }
  return result;
}

std::vector<std::string> graphemes(std::string_view text) {
  std::vector<std::string> clusters;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t decoded = decode(text.substr(offset), codePoint);
    if (decoded <= 0) {
      // An unreadable byte is a character of its own and breaks any cluster around it.
      clusters.emplace_back(text.substr(offset, 1));
      ++offset;
      previous = -1;
      state = 0;
      continue;
    }
    const auto length = static_cast<std::size_t>(decoded);
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codePoint, &state)) {
      clusters.emplace_back(text.substr(offset, length));
    } else {
      clusters.back().append(text.substr(offset, length));
    }
    previous = codePoint;
    offset += length;
  }
  return clusters;
}

std::string lowercasedKey(std::string_view text) {
  std::string lowered;
  lowered.reserve(text.size());
  if (isASCII(text)) {
    for (char each : text) {
      lowered.push_back(each >= 'A' && each <= 'Z' ? static_cast<char>(each - 'A' + 'a') : each);
    }
    return lowered;
  }
  std::size_t index = 0;
  while (index < text.size()) {
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t length = decode(text.substr(index), codePoint);
    if (length <= 0) {
      lowered.push_back(text[index++]);
      continue;
    }
    utf8proc_uint8_t encoded[4];
    const utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(codePoint), encoded);
    lowered.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
    index += static_cast<std::size_t>(length);
  }
  return canonicalKey(lowered);
}

} // namespace lmr::unicode
