#include "platform/linux/LinuxDigest.h"

#include "platform/linux/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lmr::platform {

namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Small files get a small buffer; big ones are read a block at a time.
constexpr std::size_t kSmallestBuffer = 64 * 1024;

std::string hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(static_cast<std::size_t>(length) * 2, '0');
  for (unsigned int index = 0; index < length; ++index) {
    text[2 * index] = kDigits[bytes[index] >> 4];
    text[2 * index + 1] = kDigits[bytes[index] & 0x0f];
  }
  return text;
}

} // namespace

Expected<std::string, DigestError> LinuxDigest::sha256(const URL& url,
                                                       const CancellationCheck& isCancelled) const {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before fstat can turn it away.
  const UniqueFd fd(open(url.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    return Unexpected{errno == ELOOP ? DigestError::notARegularFile : DigestError::cannotOpen};
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) {
    return Unexpected{DigestError::readFailed};
  }
  if (!S_ISREG(status.st_mode)) {
    return Unexpected{DigestError::notARegularFile};
  }
  posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return Unexpected{DigestError::digestFailed};
  }
  const auto expected = static_cast<std::size_t>(status.st_size) + 1;
  std::vector<unsigned char> buffer(std::clamp(expected, kSmallestBuffer, blockSize));
  // Asked only when a full block came in and more may follow.
  bool moreToRead = false;
  for (;;) {
    if (moreToRead && isCancelled && isCancelled()) {
      return Unexpected{DigestError::cancelled};
    }
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return Unexpected{DigestError::readFailed};
    }
    if (count == 0) {
      break;
    }
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count)) != 1) {
      return Unexpected{DigestError::digestFailed};
    }
    moreToRead = static_cast<std::size_t>(count) == buffer.size();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    return Unexpected{DigestError::digestFailed};
  }
  return hex(digest, length);
}

} // namespace lmr::platform
