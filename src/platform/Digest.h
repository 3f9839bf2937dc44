#pragma once

#include "platform/Expected.h"
#include "platform/URL.h"

#include <string>

namespace lmr::platform {

enum class DigestError {
  cannotOpen,      // missing or no access
  notARegularFile, // a link, folder, FIFO or device: never read
  readFailed,
  digestFailed,
};

// Text for log lines.
const char* describe(DigestError error);

class Digest {
public:
  virtual ~Digest() = default;
  // SHA-256 of the whole content of the regular file at `url`, as 64 lower-case hex digits.
  virtual Expected<std::string, DigestError> sha256(const URL& url) const = 0;
};

} // namespace lmr::platform
