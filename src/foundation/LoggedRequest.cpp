/*
 * Keeps the head of a request's bytes and its full length. description and debugDescription can
 * then show a cut text followed by " ... (N bytes)" without holding the whole request.
 */
#include "foundation/LoggedRequest.h"

#include "foundation/LogText.h"
#include "platform/Unicode.h"

namespace lmr {

LoggedRequest::LoggedRequest(std::string_view bytes, bool validUTF8)
    : head_(validUTF8 ? wholeCharactersPrefix(bytes, shownBytes) : bytes.substr(0, shownBytes)),
      length_(bytes.size()), validUTF8_(validUTF8) {}

LoggedRequest::LoggedRequest(std::string_view bytes)
    : LoggedRequest(bytes, unicode::isValidUTF8(bytes)) {}

std::string LoggedRequest::description() const {
  // Bytes that are not UTF-8 show as nil, yet a long request still gets the suffix: "nil ...
  // (10000 bytes)".
  std::string text = validUTF8_ ? head_ : std::string("nil");
  if (isCut()) {
    text += cutTextSuffix(length_);
  }
  return text;
}

std::string LoggedRequest::debugDescription() const {
  std::string text = validUTF8_ ? "Optional(" + quotedDebugString(head_) + ")" : "nil";
  if (isCut()) {
    text += cutTextSuffix(length_);
  }
  return text;
}

} // namespace lmr
