#pragma once

#include "models/ModelDuplicate.h"
#include "models/ModelFile.h"
#include "sanitizers/DuplicateSanitizerWalk.h"
#include "sanitizers/SanitizerResults.h"
#include "sanitizers/ScanBounds.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lmr {

// The duplicate search after its walk: one file model per candidate (sizes, names and kinds
// from the metadata), grouped by size and then by content into sets, of which those with at
// least two members are the result, with the sum of the sizes of all their members.
//
// Sets, members and their order are those of offering each file, size after size in the order
// the sizes first occur and file after file in candidate order, to the sets of its size in the
// order they were made, the first set whose first member has the same digest keeping it, and a
// file no set took starting a new set. A file whose content cannot be read joins no set and its
// set takes no file. Only files whose size another file shares are read: those longer than
// 4 KiB first by their first and last 4 KiB, then whole only when those equal another's. Each
// file is digested at most once, several at a time; the members of the sets keep their digests
// (`fileHash`).
class DuplicateSanitizerSearch {
public:
  // Whether the request was cancelled. It is consulted before each model, after each later
  // step, and while the files are read before each file and between the blocks of a long one,
  // from several threads at once; a cancelled search gives (0, no sets) at the first check that
  // sees it and logs nothing more.
  using CancellationCheck = std::function<bool()>;

  // With `reader`, the search is made for that unprivileged user and reads only the files it
  // may read itself. With `kept`, the sets keep their members, set after set, only while that
  // allowance admits them, and a set left with fewer than two is dropped.
  explicit DuplicateSanitizerSearch(CancellationCheck isCancelled,
                                    std::optional<platform::FileReader> reader = std::nullopt,
                                    ScanAllowance* kept = nullptr);

  Findings<DuplicateList> run(const std::vector<DuplicateCandidate>& candidates) const;

private:
  using FileModels = std::vector<std::shared_ptr<ModelFile>>;

  // None when cancelled.
  std::optional<FileModels> makeModels(const std::vector<DuplicateCandidate>& candidates) const;
  static std::vector<std::uint64_t> uniqueSizes(const FileModels& models);
  // The sets of every size, and how many there are. A file alone with its size is a set of its
  // own that filter1 would drop at once: it is counted but never made. None when cancelled
  // while the files were read.
  struct RawDups {
    DuplicateList sets;
    std::size_t count = 0;
  };
  std::optional<RawDups> raw_dups(const std::vector<std::uint64_t>& sizes,
                                  const FileModels& models) const;
  static DuplicateList filter1(const DuplicateList& sets);
  // The sets as far as kept_ admits their members.
  DuplicateList keepWithinBounds(DuplicateList sets) const;
  static std::uint64_t calculateDupsSize(const DuplicateList& sets);

  CancellationCheck isCancelled_;
  std::optional<platform::FileReader> reader_;
  ScanAllowance* kept_;
};

} // namespace lmr
