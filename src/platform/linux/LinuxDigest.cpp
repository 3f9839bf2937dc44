#include "platform/linux/LinuxDigest.h"

#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"
#include "platform/linux/SafePath.h"
#include "platform/linux/SystemCalls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <openssl/evp.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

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

// Reads up to `buffer.size()` bytes from `offset` into `buffer`; the count read, or none.
std::optional<std::size_t> readAt(int fd, std::array<char, Digest::sampleLength>& buffer,
                                  off_t offset) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t count = ::pread(fd, buffer.data() + filled, buffer.size() - filled,
                                  offset + static_cast<off_t>(filled));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return std::nullopt;
    }
    if (count == 0) {
      break;
    }
    filled += static_cast<std::size_t>(count);
  }
  return filled;
}

// The held item opened for reading when its examination shows a regular file that passes
// `check`.
std::expected<UniqueFd, DigestFailure> openHeldRegularFile(const HeldItem& held,
                                                           const ReadCheck& check) {
  if (!S_ISREG(held.status.st_mode)) {
    return std::unexpected{DigestError::notARegularFile};
  }
  if (check.reader &&
      !check.reader->mayRead(held.status.st_uid, held.status.st_gid, held.status.st_mode)) {
    return std::unexpected{DigestError::notPermitted};
  }
  if (check.size && static_cast<std::uint64_t>(held.status.st_size) != *check.size) {
    return std::unexpected{DigestError::notWhatWasFound};
  }
  auto fd = openHeldItem(held, O_RDONLY | O_NONBLOCK | O_NOATIME);
  if (!fd) {
    return std::unexpected{fd.error() == FileSystemErrc::notWhatWasFound
                               ? DigestFailure(DigestError::notWhatWasFound)
                               : DigestFailure(DigestError::cannotOpen, fd.error())};
  }
  return std::move(*fd);
}

// A regular file opened for reading through the folder that holds it, never through a final
// link, never waiting on a FIFO (O_NONBLOCK), and leaving the access time alone where the kernel
// lets us: a digest is no use of the file, and the big-files search dates files by their last
// access. Nothing is opened unless the examination through the held folder shows a regular file
// that passes `check`; `status` is that examination (what opened is that very file). The folder
// is reached through `kept` when it keeps it, and kept there afterwards.
std::expected<UniqueFd, DigestFailure> openRegularFile(const URL& url, const ReadCheck& check,
                                                       KeptFolder* kept, struct stat& status) {
  auto held = kept != nullptr ? holdItem(url.path(), check.found, *kept)
                              : holdItem(url.path(), check.found);
  if (!held) {
    if (held.error() == FileSystemErrc::notWhatWasFound) {
      return std::unexpected{DigestError::notWhatWasFound};
    }
    return std::unexpected{DigestFailure(DigestError::cannotOpen, held.error())};
  }
  auto fd = openHeldRegularFile(*held, check);
  status = held->status;
  if (kept != nullptr) {
    keepFolder(*held, *kept);
  }
  return fd;
}

} // namespace

std::expected<std::size_t, DigestFailure>
LinuxDigest::edgesHash(const URL& url, const ReadCheck& check, KeptFolder* kept) const {
  struct stat status {};
  const auto fd = openRegularFile(url, check, kept, status);
  if (!fd) {
    return std::unexpected{fd.error()};
  }
  std::array<char, sampleLength> buffer;
  const std::hash<std::string_view> hash;
  std::size_t value = 0;
  for (const off_t offset :
       {off_t{0}, std::max<off_t>(0, status.st_size - static_cast<off_t>(sampleLength))}) {
    const std::optional<std::size_t> count = readAt(fd->get(), buffer, offset);
    if (!count) {
      return std::unexpected{DigestFailure(DigestError::readFailed, lastError())};
    }
    value = value * 31 + hash(std::string_view(buffer.data(), *count));
  }
  return value;
}

std::expected<std::string, DigestFailure> LinuxDigest::sha256(const URL& url,
                                                              const ReadCheck& check,
                                                              const CancellationCheck& isCancelled,
                                                              KeptFolder* kept) const {
  struct stat status {};
  const auto opened = openRegularFile(url, check, kept, status);
  if (!opened) {
    return std::unexpected{opened.error()};
  }
  return sha256OfOpenFile(opened->get(), status.st_size, isCancelled,
                          check.size ? DigestLength::sizeExamined : DigestLength::toItsEnd);
}

std::expected<std::string, DigestFailure>
sha256OfOpenFile(int fd, off_t size, const Digest::CancellationCheck& isCancelled,
                 DigestLength taken) {
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected{DigestError::digestFailed};
  }
  const auto expected = static_cast<std::size_t>(std::max<off_t>(size, 0)) + 1;
  // Every byte of the buffer is written by a read before it is digested: it need not be zeroed.
  const std::size_t bufferSize = std::clamp(expected, kSmallestBuffer, LinuxDigest::blockSize);
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(bufferSize);
  // Of a file of a fixed length, one byte past it is all that is read to show it grew.
  const bool fixedLength = taken == DigestLength::sizeExamined;
  std::uint64_t left = fixedLength ? expected : UINT64_MAX;
  // Asked only when a full block came in and more may follow.
  bool moreToRead = false;
  for (;;) {
    if (moreToRead && isCancelled && isCancelled()) {
      return std::unexpected{DigestError::cancelled};
    }
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, left));
    const ssize_t count = ::read(fd, buffer.get(), wanted);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return std::unexpected{DigestFailure(DigestError::readFailed, lastError())};
    }
    if (count == 0) {
      break;
    }
    left -= static_cast<std::uint64_t>(count);
    if (fixedLength && left == 0) {
      return std::unexpected{DigestError::notWhatWasFound};
    }
    if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(count)) != 1) {
      return std::unexpected{DigestError::digestFailed};
    }
    moreToRead = static_cast<std::size_t>(count) == wanted;
  }
  if (fixedLength && left != 1) {
    return std::unexpected{DigestError::notWhatWasFound};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    return std::unexpected{DigestError::digestFailed};
  }
  return hex(digest, length);
}

} // namespace lmr::platform
