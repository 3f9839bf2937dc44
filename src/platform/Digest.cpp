/*
 * Turns digest failures into text for log lines. Each DigestError kind maps to a fixed phrase, and
 * a DigestFailure adds the system's error message in parentheses when one was recorded.
 */
#include "platform/Digest.h"

namespace lmr::platform {

const char* describe(DigestError error) {
  switch (error) {
  case DigestError::cannotOpen:
    return "the file cannot be opened";
  case DigestError::notARegularFile:
    return "not a regular file";
  case DigestError::readFailed:
    return "the file cannot be read";
  case DigestError::digestFailed:
    return "the digest failed";
  case DigestError::cancelled:
    return "the digest was cancelled";
  case DigestError::notWhatWasFound:
    return "no longer the file that was found there";
  case DigestError::notPermitted:
    return "the user it is read for may not read it";
  }
  // Reached only for a value that names no enumerator, such as one cast from an integer.
  return "unknown error";
}

std::string describe(const DigestFailure& failure) {
  std::string text = describe(failure.kind);
  // A default error_code (value 0) tests false, so kinds without a system cause get no
  // parentheses.
  if (failure.cause) {
    text += " (" + failure.cause.message() + ")";
  }
  return text;
}

} // namespace lmr::platform
