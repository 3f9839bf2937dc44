/*
 * Turns the walk's candidate files into sets of files with identical content. run builds a model
 * per candidate in parallel, lists the distinct sizes, and has contentDigests hash the files that
 * share a size. It then groups each size's files by digest, drops sets of one, trims the rest to
 * the scan bounds and sums their sizes. isCancelled_ is asked between these steps and inside the
 * parallel ones. A cancellation at any point gives empty findings rather than partial sets.
 */
#include "sanitizers/DuplicateSanitizerSearch.h"

#include "foundation/QLog.h"
#include "platform/Platform.h"
#include "sanitizers/DuplicateSanitizerDigests.h"
#include "sanitizers/ParallelForEach.h"

#include <atomic>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace lmr {

namespace {

// Keys a size's sets by the digest's first sizeof(std::size_t) bytes, copied with memcpy so that
// no alignment of the digest's storage is assumed.
struct DigestHash {
  std::size_t operator()(const Sha256Digest& digest) const {
    std::size_t value = 0;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
  }
};

} // namespace

DuplicateSanitizerSearch::DuplicateSanitizerSearch(CancellationCheck isCancelled,
                                                   std::optional<platform::FileReader> reader,
                                                   ScanAllowance* kept)
    : isCancelled_(std::move(isCancelled)), reader_(std::move(reader)), kept_(kept) {}

// Every failed or cancelled step, and each check between steps, ends the search with empty
// findings, so a caller never sees sets built from part of the files.
Findings<DuplicateList>
DuplicateSanitizerSearch::run(const std::vector<DuplicateCandidate>& candidates) const {
  QLog("Found %@ files.", candidates.size());
  const std::optional<FileModels> models = makeModels(candidates);
  if (!models) {
    return {};
  }
  QLog("Created %@ FileModels", models->size());
  if (isCancelled_()) {
    return {};
  }
  const std::vector<std::uint64_t> sizes = uniqueSizes(*models);
  QLog("Unique sizes contains %d elements", sizes.size());
  if (isCancelled_()) {
    return {};
  }
  const std::optional<RawDups> rawSets = raw_dups(sizes, *models);
  if (!rawSets) {
    return {};
  }
  QLog("Found %@ raw dups", rawSets->count);
  if (isCancelled_()) {
    return {};
  }
  // filter1 runs first, so the bounds are spent only on sets that already have at least two
  // members.
  DuplicateList sets = keepWithinBounds(filter1(rawSets->sets));
  QLog("Found %@ filtered dups", sets.size());
  if (isCancelled_()) {
    return {};
  }
  // Every kept member counts, the copy a client keeps included: three copies of 10 bytes give 30.
  const std::uint64_t commonSize = calculateDupsSize(sets);
  QLog("Common size: %@", commonSize);
  return {commonSize, std::move(sets)};
}

std::optional<DuplicateSanitizerSearch::FileModels>
DuplicateSanitizerSearch::makeModels(const std::vector<DuplicateCandidate>& candidates) const {
  // Each model costs a metadata query and a classification, which several threads share. The
  // metadata is taken from the walk's examination of the file: the path is not examined again.
  const platform::Metadata& metadata = *platform::Platform::current().metadata;
  FileModels models(candidates.size());
  // The flag lets threads that start after a cancellation return without asking isCancelled_
  // again. The null models they leave are never returned, as the whole result becomes none.
  std::atomic<bool> cancelled{false};
  parallelForEach(candidates.size(), [&](std::size_t index) {
    if (cancelled.load(std::memory_order_relaxed)) {
      return;
    }
    if (isCancelled_()) {
      cancelled = true;
      return;
    }
    const DuplicateCandidate& candidate = candidates[index];
    models[index] = std::make_shared<ModelFile>(
        URL::fileURL(candidate.path), metadata.examinedItem(candidate.path, candidate.status));
    // foundAs carries the identity the walk saw, which the file at the path must still have before
    // contentDigests reads it.
    models[index]->foundAs = candidate.identity;
  });
  if (cancelled) {
    return std::nullopt;
  }
  return models;
}

// Sizes are kept in the order they first appear among the models, and raw_dups lists its sets in
// that order.
std::vector<std::uint64_t> DuplicateSanitizerSearch::uniqueSizes(const FileModels& models) {
  std::vector<std::uint64_t> sizes;
  std::unordered_set<std::uint64_t> seen;
  for (const auto& model : models) {
    if (seen.insert(model->fileSize).second) {
      sizes.push_back(model->fileSize);
    }
  }
  return sizes;
}

std::optional<DuplicateSanitizerSearch::RawDups>
DuplicateSanitizerSearch::raw_dups(const std::vector<std::uint64_t>& sizes,
                                   const FileModels& models) const {
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> modelsBySize;
  // Every distinct size becomes one key, so reserving for the number of sizes avoids rehashing
  // while the map fills.
  modelsBySize.reserve(sizes.size());
  for (std::size_t index = 0; index < models.size(); ++index) {
    modelsBySize[models[index]->fileSize].push_back(index);
  }
  // Only a file that shares its size is ever compared, so only those are read.
  std::vector<std::vector<std::size_t>> sameSizeGroups;
  for (const auto& [size, indices] : modelsBySize) {
    if (indices.size() > 1) {
      sameSizeGroups.push_back(indices);
    }
  }
  const std::optional<std::vector<std::optional<Sha256Digest>>> read =
      contentDigests(models, sameSizeGroups, reader_, isCancelled_);
  if (!read) {
    return std::nullopt;
  }
  const std::vector<std::optional<Sha256Digest>>& digests = *read;

  // A line per file: when this process does not log, not even their paths are built.
  const bool logsEachFile = logging::enabled();
  RawDups raw;
  DuplicateList& sets = raw.sets;
  for (const std::uint64_t size : sizes) {
    const std::vector<std::size_t>& indices = modelsBySize.at(size);
    // A size held by one file counts as a raw set of its own, yet no ModelDuplicate is made for
    // it, as it could never gain a second member.
    if (indices.size() == 1) {
      if (logsEachFile) {
        const ModelFile& model = *models[indices.front()];
        QLog("Added new duplicate: %@ -> %@", model.fileURL.path(), model.fileSize);
      }
      ++raw.count;
      continue;
    }
    // Sets of this size by the digest of their first member; a set whose first member could
    // not be read is not listed, as it takes no file.
    std::unordered_map<Sha256Digest, ModelDuplicate*, DigestHash> setsByDigest;
    for (const std::size_t index : indices) {
      const std::shared_ptr<ModelFile>& model = models[index];
      const std::optional<Sha256Digest>& digest = digests[index];
      // fileHash is set to none for a file that could not be read or whose ends differ from every
      // other file of its size.
      model->fileHash = digest;
      if (digest) {
        // A file without a digest always starts a set of its own and is never joined. Files of one
        // size with digests A, A, none, B give the sets {A, A}, {none} and {B}, and add 3 to
        // count; filter1 later drops the two sets of one.
        if (const auto found = setsByDigest.find(*digest); found != setsByDigest.end()) {
          found->second->dups.push_back(model);
          if (logsEachFile) {
            QLog("Found duplicate: %@ -> %@ ", model->fileURL.path(), model->fileSize);
          }
          continue;
        }
      }
      if (logsEachFile) {
        QLog("Added new duplicate: %@ -> %@", model->fileURL.path(), model->fileSize);
      }
      sets.push_back(std::make_shared<ModelDuplicate>(model));
      ++raw.count;
      if (digest) {
        setsByDigest.emplace(*digest, sets.back().get());
      }
    }
  }
  return raw;
}

DuplicateList DuplicateSanitizerSearch::filter1(const DuplicateList& sets) {
  DuplicateList kept;
  for (const auto& set : sets) {
    if (set->dups.size() >= 2) {
      kept.push_back(set);
    }
  }
  return kept;
}

DuplicateList DuplicateSanitizerSearch::keepWithinBounds(DuplicateList sets) const {
  if (kept_ == nullptr) {
    return sets;
  }
  DuplicateList kept;
  for (const auto& set : sets) {
    std::size_t members = 0;
    // Members are admitted one at a time, charged by path length, until the allowance refuses one.
    // A set of four that admits two keeps two: the third is counted by the refusal and the fourth
    // by leaveOut. A set that admits only one gives that one back as left out and is dropped.
    while (members < set->dups.size() && kept_->admit(set->dups[members]->fileURL.path().size())) {
      ++members;
    }
    // The member refused was counted as left out; so are those after it.
    for (std::size_t index = members + 1; index < set->dups.size(); ++index) {
      kept_->leaveOut(set->dups[index]->fileURL.path().size());
    }
    if (members < 2) {
      for (std::size_t index = 0; index < members; ++index) {
        kept_->leaveOut(set->dups[index]->fileURL.path().size());
      }
      continue;
    }
    // The set is trimmed in place, so the object rawSets shares shows the same shorter list.
    set->dups.resize(members);
    kept.push_back(set);
  }
  return kept;
}

std::uint64_t DuplicateSanitizerSearch::calculateDupsSize(const DuplicateList& sets) {
  // The sum is kept in 64 bits, like each file size, so many large files add up without wrapping.
  std::uint64_t total = 0;
  for (const auto& set : sets) {
    for (const auto& member : set->dups) {
      total += member->fileSize;
    }
  }
  return total;
}

} // namespace lmr
