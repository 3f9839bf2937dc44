#include "foundation/LoggedRequest.h"

#include "foundation/LogText.h"
#include "platform/Unicode.h"

namespace lmr {

namespace {

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string_view wholeCharacters(std::string_view bytes, std::size_t limit) {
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

} // namespace

LoggedRequest::LoggedRequest(std::string_view bytes, bool validUTF8)
    : head_(validUTF8 ? wholeCharacters(bytes, shownBytes) : bytes.substr(0, shownBytes)),
      length_(bytes.size()), validUTF8_(validUTF8) {}

LoggedRequest::LoggedRequest(std::string_view bytes)
    : LoggedRequest(bytes, unicode::isValidUTF8(bytes)) {}

std::string LoggedRequest::description() const {
  std::string text = validUTF8_ ? head_ : std::string("nil");
  if (isCut()) {
    text += " ... (" + std::to_string(length_) + " bytes)";
  }
  return text;
}

std::string LoggedRequest::debugDescription() const {
  std::string text = validUTF8_ ? "Optional(" + quotedDebugString(head_) + ")" : "nil";
  if (isCut()) {
    text += " ... (" + std::to_string(length_) + " bytes)";
  }
  return text;
}

} // namespace lmr
