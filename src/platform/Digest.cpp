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
  }
  return "unknown error";
}

} // namespace lmr::platform
