#include "sanitizers/DuplicateSanitizerDigests.h"

#include "platform/Digest.h"
#include "platform/Platform.h"
#include "sanitizers/ParallelForEach.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace lmr {

namespace {

// Files of one size are told apart by a hash of both ends before any is read whole; files no
// longer than one end are read whole at once.
constexpr std::size_t kSampleLength = platform::Digest::sampleLength;

// How many files of one folder a thread reads in turn, through one kept folder, before the
// others may take the next ones.
constexpr std::size_t kFilesPerRun = 32;

// A hash of the first and the last 4 KiB of a regular file; none when it cannot be read.
std::optional<std::size_t> fingerprint(const ModelFile& model,
                                       const std::optional<platform::FileReader>& reader,
                                       platform::KeptFolder& kept) {
  const auto hash = platform::Platform::current().digest->edgesHash(model.fileURL,
                                                                    {model.foundAs, reader}, &kept);
  if (!hash) {
    logUnreadContent(model.fileURL, hash.error());
    return std::nullopt;
  }
  return *hash;
}

std::string_view folderOf(const ModelFile& model) {
  const std::string& path = model.fileURL.path();
  return std::string_view(path).substr(0, path.rfind('/'));
}

// `indices`, in the order of the walk, cut into runs of files of one folder: a thread reads a
// run in turn and reaches its folder once.
std::vector<std::vector<std::size_t>>
folderRuns(const std::vector<std::shared_ptr<ModelFile>>& models,
           const std::vector<std::size_t>& indices) {
  std::vector<std::vector<std::size_t>> runs;
  for (const std::size_t index : indices) {
    if (runs.empty() || runs.back().size() == kFilesPerRun ||
        folderOf(*models[runs.back().back()]) != folderOf(*models[index])) {
      runs.emplace_back();
    }
    runs.back().push_back(index);
  }
  return runs;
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
  const auto digestWhole = [&](std::size_t index, platform::KeptFolder& kept) {
    digests[index] = models[index]->contentDigest(reader, stopped, &kept);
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
  const std::vector<std::vector<std::size_t>> firstRuns = folderRuns(models, firstPass);
  std::vector<std::optional<std::size_t>> fingerprints(models.size());
  parallelForEach(firstRuns.size(), [&](std::size_t run) {
    platform::KeptFolder kept;
    for (const std::size_t index : firstRuns[run]) {
      if (stopped()) {
        return;
      }
      if (models[index]->fileSize <= kSampleLength) {
        digestWhole(index, kept);
      } else {
        fingerprints[index] = fingerprint(*models[index], reader, kept);
      }
    }
  });

  // Then the longer files whose fingerprint another file of their size shares are digested,
  // a folder's run at a time, the runs of most bytes first, so that no thread is left with a
  // big one at the end while the others are idle.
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
  std::sort(wanted.begin(), wanted.end());
  const std::vector<std::vector<std::size_t>> wantedRuns = folderRuns(models, wanted);
  std::vector<std::pair<std::uint64_t, std::size_t>> runsByBytes;
  for (std::size_t run = 0; run < wantedRuns.size(); ++run) {
    std::uint64_t bytes = 0;
    for (const std::size_t index : wantedRuns[run]) {
      bytes += models[index]->fileSize;
    }
    runsByBytes.emplace_back(bytes, run);
  }
  std::stable_sort(runsByBytes.begin(), runsByBytes.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  parallelForEach(runsByBytes.size(), [&](std::size_t position) {
    platform::KeptFolder kept;
    for (const std::size_t index : wantedRuns[runsByBytes[position].second]) {
      if (stopped()) {
        return;
      }
      digestWhole(index, kept);
    }
  });
  if (cancelled) {
    return std::nullopt;
  }
  return digests;
}

} // namespace lmr
