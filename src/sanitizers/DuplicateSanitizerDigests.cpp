#include "sanitizers/DuplicateSanitizerDigests.h"

#include "platform/Digest.h"
#include "platform/Platform.h"
#include "sanitizers/ParallelForEach.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace lmr {

namespace {

// Files of one size are told apart by a hash of both ends before any is read whole; files no
// longer than one end are read whole at once.
constexpr std::size_t kSampleLength = platform::Digest::sampleLength;

// A hash of the first and the last 4 KiB of a regular file; none when it cannot be read.
std::optional<std::size_t> fingerprint(const ModelFile& model,
                                       const std::optional<platform::FileReader>& reader) {
  const auto hash =
      platform::Platform::current().digest->edgesHash(model.fileURL, {model.foundAs, reader});
  if (!hash) {
    logUnreadContent(model.fileURL, hash.error());
    return std::nullopt;
  }
  return *hash;
}

} // namespace

std::optional<std::vector<std::optional<Sha256Digest>>>
contentDigests(const std::vector<std::shared_ptr<ModelFile>>& models,
               const std::vector<std::vector<std::size_t>>& sameSizeGroups,
               const std::optional<platform::FileReader>& reader,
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
    digests[index] = models[index]->contentDigest(reader, stopped);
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
      fingerprints[index] = fingerprint(*models[index], reader);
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
