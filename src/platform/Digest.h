#pragma once

#include "platform/URL.h"

#include <cstddef>
#include <expected>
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
  virtual std::expected<std::string, DigestError> sha256(const URL& url) const = 0;

  // The length of each end that `edgesHash` reads.
  static constexpr std::size_t sampleLength = 4096;
  // A hash of the first and the last `sampleLength` bytes of the regular file at `url` (of the
  // whole file when it is no longer), opened as `sha256` opens it. Equal files have equal
  // hashes, so files whose hashes differ need not be digested whole.
  virtual std::expected<std::size_t, DigestError> edgesHash(const URL& url) const = 0;
};

} // namespace lmr::platform
