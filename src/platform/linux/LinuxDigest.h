#pragma once

#include "platform/Digest.h"

#include <cstddef>
#include <sys/types.h>

namespace lmr::platform {

// OpenSSL's EVP SHA-256, fed from the file in large blocks so that memory stays flat.
class LinuxDigest final : public Digest {
public:
  static constexpr std::size_t blockSize = 1024 * 1024;

  using Digest::edgesHash;
  using Digest::sha256;
  std::expected<std::string, DigestFailure> sha256(const URL& url, const ReadCheck& check,
                                                   const CancellationCheck& isCancelled,
                                                   KeptFolder* kept) const override;
  std::expected<std::size_t, DigestFailure> edgesHash(const URL& url, const ReadCheck& check,
                                                      KeptFolder* kept) const override;
};

// How much of an open file a digest takes.
enum class DigestLength {
  toItsEnd,
  // Exactly the size examined: a file that proves longer (read at most one byte past that size)
  // or ends sooner is not what was examined.
  sizeExamined,
};

// SHA-256 of what the open regular file `fd` holds, read from where it stands (to its end, or as
// `taken` says), as 64 lower-case hex digits; `size` (its size as examined) sizes the buffer. A
// file that is not of the length asked fails with DigestError::notWhatWasFound. `isCancelled` as
// in Digest::sha256.
std::expected<std::string, DigestFailure>
sha256OfOpenFile(int fd, off_t size, const Digest::CancellationCheck& isCancelled = {},
                 DigestLength taken = DigestLength::toItsEnd);

} // namespace lmr::platform
