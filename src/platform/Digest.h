#pragma once

#include "platform/FoundFile.h"
#include "platform/KeptFolder.h"
#include "platform/URL.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <system_error>

namespace lmr::platform {

enum class DigestError {
  cannotOpen,      // missing or no access
  notARegularFile, // a link, folder, FIFO or device: never read
  readFailed,
  digestFailed,
  cancelled,       // the caller's cancellation check answered true between two blocks
  notWhatWasFound, // the name no longer leads to the file the walk met there
  notPermitted,    // the reader the check names may not read the file
};

// Why a digest failed: its kind and, where the system refused an open or a read, the system's
// own error.
struct DigestFailure {
  // A kind alone is a failure: most have no system error behind them.
  DigestFailure(DigestError kind, std::error_code cause = {}) : kind(kind), cause(cause) {}

  bool operator==(DigestError other) const { return kind == other; }

  DigestError kind;
  std::error_code cause;
};

// Text for log lines.
const char* describe(DigestError error);
// The same, with the system's error when there is one.
std::string describe(const DigestFailure& failure);

class Digest {
public:
  // Whether the caller gave up on the digest; it may be called from any thread.
  using CancellationCheck = std::function<bool()>;

  virtual ~Digest() = default;
  // SHA-256 of the whole content of the regular file at `url`, as 64 lower-case hex digits. The
  // folder holding the file is reached by safe resolution and held; the file is opened relative
  // to it without following it, where the kernel allows without touching its access time, and
  // read only when it passes `check`. `isCancelled`, when set, is asked after each full block
  // when more may follow (never for a file read in one block): a big file stops being read
  // within one block of the cancellation, with DigestError::cancelled. With `kept`, the folder
  // is reached through it when it keeps that folder, and is kept in it for the next read.
  virtual std::expected<std::string, DigestFailure> sha256(const URL& url, const ReadCheck& check,
                                                           const CancellationCheck& isCancelled,
                                                           KeptFolder* kept) const = 0;
  std::expected<std::string, DigestFailure> sha256(const URL& url, const ReadCheck& check,
                                                   const CancellationCheck& isCancelled) const {
    return sha256(url, check, isCancelled, nullptr);
  }
  std::expected<std::string, DigestFailure> sha256(const URL& url) const {
    return sha256(url, {}, {}, nullptr);
  }

  // The length of each end that `edgesHash` reads.
  static constexpr std::size_t sampleLength = 4096;
  // A hash of the first and the last `sampleLength` bytes of the regular file at `url` (of the
  // whole file when it is no longer), opened and checked as `sha256` opens it. Equal files have
  // equal hashes, so files whose hashes differ need not be digested whole.
  virtual std::expected<std::size_t, DigestFailure>
  edgesHash(const URL& url, const ReadCheck& check, KeptFolder* kept) const = 0;
  std::expected<std::size_t, DigestFailure> edgesHash(const URL& url,
                                                      const ReadCheck& check) const {
    return edgesHash(url, check, nullptr);
  }
};

} // namespace lmr::platform
