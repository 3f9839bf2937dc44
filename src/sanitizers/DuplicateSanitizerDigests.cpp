#include "sanitizers/DuplicateSanitizerDigests.h"

#include "platform/linux/UniqueFd.h"
#include "sanitizers/ParallelForEach.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace lmr {

namespace {

// Files of one size are told apart by samples of this length at both ends before any is read
// whole; files no longer than a sample are read whole at once.
constexpr std::size_t kSampleLength = 4096;

// Reads up to `buffer.size()` bytes from `offset` into `buffer`; the count read, or none.
std::optional<std::size_t> readAt(int fd, std::array<char, kSampleLength>& buffer, off_t offset) {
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

// A hash of the first and the last 4 KiB of a regular file, opened as the digest opens it
// (never through a final link, never waiting on a FIFO); none when it cannot be read. Equal
// files have equal fingerprints, so files whose fingerprints differ need not be read whole.
std::optional<std::size_t> fingerprint(const URL& url) {
  const platform::UniqueFd fd(
      ::open(url.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  std::array<char, kSampleLength> buffer;
  const std::hash<std::string_view> hash;
  std::size_t value = 0;
  for (const off_t offset :
       {off_t{0}, std::max<off_t>(0, status.st_size - static_cast<off_t>(kSampleLength))}) {
    const std::optional<std::size_t> count = readAt(fd.get(), buffer, offset);
    if (!count) {
      return std::nullopt;
    }
    value = value * 31 + hash(std::string_view(buffer.data(), *count));
  }
  return value;
}

} // namespace

std::optional<std::vector<std::optional<Sha256Digest>>>
contentDigests(const std::vector<std::shared_ptr<ModelFile>>& models,
               const std::vector<std::vector<std::size_t>>& sameSizeGroups,
               const platform::Digest::CancellationCheck& isCancelled) {
  // Once one thread sees the cancellation the others need not ask again.
  std::atomic<bool> cancelled{false};
  const platform::Digest::CancellationCheck stopped = [&] {
    if (cancelled.load(std::memory_order_relaxed)) {
      return true;
    }
    if (isCancelled && isCancelled()) {
      cancelled.store(true, std::memory_order_relaxed);
      return true;
    }
    return false;
  };
  std::vector<std::optional<Sha256Digest>> digests(models.size());
  const auto digestWhole = [&](std::size_t index) {
    digests[index] = models[index]->contentDigest(stopped);
  };
  const auto isSmall = [&](const std::vector<std::size_t>& group) {
    return models[group.front()]->fileSize <= kSampleLength;
  };

  // First every file no longer than a sample is digested and every longer one sampled.
  std::vector<std::size_t> firstPass;
  for (const auto& group : sameSizeGroups) {
    firstPass.insert(firstPass.end(), group.begin(), group.end());
  }
  // In the order of the walk, so that files read one after the other share their folders.
  std::sort(firstPass.begin(), firstPass.end());
  std::vector<std::optional<std::size_t>> fingerprints(models.size());
  parallelForEach(firstPass.size(), [&](std::size_t position) {
    if (stopped()) {
      return;
    }
    const std::size_t index = firstPass[position];
    if (models[index]->fileSize <= kSampleLength) {
      digestWhole(index);
    } else {
      fingerprints[index] = fingerprint(models[index]->fileURL);
    }
  });

  // Then the longer files whose fingerprint another file of their size shares are digested,
  // the biggest first, so that no thread is left with a big one at the end while the others
  // are idle.
  if (cancelled) {
    return std::nullopt;
  }
  std::vector<std::size_t> wanted;
  for (const auto& group : sameSizeGroups) {
    if (isSmall(group)) {
      continue;
    }
    std::unordered_map<std::size_t, int> sharing;
    for (const std::size_t index : group) {
      if (fingerprints[index]) {
        ++sharing[*fingerprints[index]];
      }
    }
    for (const std::size_t index : group) {
      if (fingerprints[index] && sharing[*fingerprints[index]] > 1) {
        wanted.push_back(index);
      }
    }
  }
  std::stable_sort(wanted.begin(), wanted.end(), [&](std::size_t a, std::size_t b) {
    return models[a]->fileSize > models[b]->fileSize;
  });
  parallelForEach(wanted.size(), [&](std::size_t position) {
    if (!stopped()) {
      digestWhole(wanted[position]);
    }
  });
  if (cancelled) {
    return std::nullopt;
  }
  return digests;
}

} // namespace lmr
