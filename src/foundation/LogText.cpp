#include "foundation/LogText.h"

#include <algorithm>
#include <memory>

namespace lmr {

namespace {

// Keeps the first `limit` bytes written to it and counts the rest.
class CountingPrefixOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
  explicit CountingPrefixOutput(std::size_t limit) : limit_(limit) {}

  void write_character(char character) override { write_characters(&character, 1); }
  void write_characters(const char* characters, std::size_t length) override {
    if (kept_.size() < limit_) {
      kept_.append(characters, std::min(length, limit_ - kept_.size()));
    }
    length_ += length;
  }

  const std::string& kept() const { return kept_; }
  std::size_t length() const { return length_; }

private:
  std::size_t limit_;
  std::string kept_;
  std::size_t length_ = 0;
};

} // namespace

std::string_view wholeCharactersPrefix(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) {
    return bytes;
  }
  std::size_t end = limit;
  // Continuation bytes are 10xxxxxx; a sequence is at most 4 bytes long.
  while (end > 0 && limit - end < 4 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) {
    --end;
  }
  return bytes.substr(0, end);
}

std::string cutTextSuffix(std::size_t length) {
  return " ... (" + std::to_string(length) + " bytes)";
}

std::string loggedText(std::string_view text) {
  if (text.size() <= loggedTextBytes) {
    return std::string(text);
  }
  return std::string(wholeCharactersPrefix(text, loggedTextBytes)) + cutTextSuffix(text.size());
}

std::string loggedJson(const nlohmann::json& value) {
  // The serializer writes through an output adapter, so a value of many megabytes is walked
  // but never held as text.
  // One byte more than is shown tells whether the cut falls inside a character.
  const auto output = std::make_shared<CountingPrefixOutput>(loggedTextBytes + 1);
  nlohmann::detail::serializer<nlohmann::json> serializer(
      output, ' ', nlohmann::json::error_handler_t::replace);
  serializer.dump(value, false, false, 0);
  if (output->length() <= loggedTextBytes) {
    return output->kept();
  }
  return std::string(wholeCharactersPrefix(output->kept(), loggedTextBytes)) +
         cutTextSuffix(output->length());
}

std::string quotedLoggedText(std::string_view text) {
  if (text.size() <= loggedTextBytes) {
    return quotedDebugString(text);
  }
  return quotedDebugString(wholeCharactersPrefix(text, loggedTextBytes)) +
         cutTextSuffix(text.size());
}

// Escapes as the target platform's debug text of a string does: quotes and backslashes, the
// single quote too, the four named controls by name and every other ASCII control as
// "\u{xx}" in lowercase hex. Everything from U+0080 on is written as it is.
std::string quotedDebugString(std::string_view text) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  for (char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    switch (character) {
    case '\\':
      quoted += "\\\\";
      break;
    case '\'':
      quoted += "\\'";
      break;
    case '"':
      quoted += "\\\"";
      break;
    case '\0':
      quoted += "\\0";
      break;
    case '\n':
      quoted += "\\n";
      break;
    case '\r':
      quoted += "\\r";
      break;
    case '\t':
      quoted += "\\t";
      break;
    default:
      if (byte < 0x20 || byte == 0x7f) {
        quoted += "\\u{";
        quoted.push_back(hexDigits[byte >> 4]);
        quoted.push_back(hexDigits[byte & 0x0f]);
        quoted.push_back('}');
      } else {
        quoted.push_back(character);
      }
    }
  }
  quoted.push_back('"');
  return quoted;
}

} // namespace lmr
