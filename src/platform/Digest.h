#pragma once

#include "platform/Expected.h"
#include "platform/URL.h"

#include <functional>
#include <string>

namespace lmr::platform {

enum class DigestError {
  cannotOpen,      // missing or no access
  notARegularFile, // a link, folder, FIFO or device: never read
  readFailed,
  digestFailed,
  cancelled, // the caller's cancellation check answered true between two blocks
};

// Text for log lines.
const char* describe(DigestError error);

class Digest {
public:
  // Whether the caller gave up on the digest; it may be called from any thread.
  using CancellationCheck = std::function<bool()>;

  virtual ~Digest() = default;
  // SHA-256 of the whole content of the regular file at `url`, as 64 lower-case hex digits.
  // `isCancelled`, when set, is asked after each full block when more may follow (never for a
  // file read in one block): a big file stops being read within one block of the cancellation,
  // with DigestError::cancelled.
  virtual Expected<std::string, DigestError> sha256(const URL& url,
                                                    const CancellationCheck& isCancelled) const = 0;
  Expected<std::string, DigestError> sha256(const URL& url) const { return sha256(url, {}); }
};

} // namespace lmr::platform
