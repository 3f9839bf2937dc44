#pragma once

#include "models/Date.h"
#include "models/FileType.h"
#include "platform/FoundFile.h"
#include "platform/URL.h"
#include "sanitizers/ScanBounds.h"
#include "sanitizers/filesearch/FileSearchError.h"
#include "sanitizers/filesearch/OperationWithPause.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lmr {

// What a file must be to be a hit: strictly larger than `bigFileMinSize`, of one of
// `fileTypes` (`all` admits every kind), and, with a minimum date, last opened strictly before
// it.
struct BigFilesCriteria {
  std::uint64_t bigFileMinSize = 0;
  std::optional<Date> minLastFileAccessDate;
  std::vector<FileType> fileTypes;
};

// What a search keeps at most: none, everything.
struct BigFilesSearchBounds {
  ScanAllowance* kept = nullptr;
  ScanAllowance* collected = nullptr;
};

// One hit, before the search turns it into its item type.
struct BigFileHit {
  std::string path;
  std::uint64_t size = 0;
  Date lastOpen;
  FileType fileType = FileType::documents;
};

// The two passes of a big-file search over one root folder, on the FileSystem, Metadata and
// TypeIdentifiers seams of the current platform. Both passes run on several threads at once.
class BigFilesSearchWalk {
public:
  // Progress: the number of entries visited so far. Called now and then from the walking
  // threads, never twice at once.
  using Progress = std::function<void(long visited)>;
  // Whether the search is to stop; asked before every entry of both passes, from the walking
  // threads, so it must be cheap and safe on any thread.
  using CancellationCheck = std::function<bool()>;

  struct Outcome {
    std::vector<BigFileHit> hits; // in no particular order; a path at most once
    std::vector<FileSearchError> errors;
    bool cancelled = false;      // the operation was cancelled before the walk's end
    bool rootUnreadable = false; // the root could not be opened: nothing was walked
  };

  // With `reachFor`, both passes list only what that unprivileged user could list itself
  // (FileSystem::walkBelow): a root beyond its reach is a root that cannot be opened, and a
  // folder below beyond it is an error beside the result. With `bounds`, a hit is kept only
  // while `bounds.kept` admits it and an error only while `bounds.collected` does.
  using Bounds = BigFilesSearchBounds;
  BigFilesSearchWalk(URL root, BigFilesCriteria criteria,
                     std::optional<platform::FileReader> reachFor = std::nullopt,
                     Bounds bounds = {});

  // The number of entries below the root, packages and hidden entries included; names only, no
  // entry is examined. Fails when nothing is at the root (code 4) or the root cannot be listed;
  // a folder below it that cannot be listed is left out of the count (the walk reports it).
  // Stops at the next entry once `isCancelled` answers true: the count is then short.
  std::expected<long, FileSearchError> getFilesCount(const CancellationCheck& isCancelled) const;

  // Visits every entry below the root except the contents of packages, examining each entry
  // that is not a folder once, and keeps the hits. Before each entry it stops when
  // `isCancelled` answers true and passes the pause gate of `operation`. Entries and folders
  // that cannot be read are kept as errors and the walk goes on; a root that cannot be opened
  // is the only error that ends it.
  Outcome findBigFiles(OperationWithPause& operation, const CancellationCheck& isCancelled,
                       const Progress& progress) const;

private:
  URL root_;
  BigFilesCriteria criteria_;
  std::optional<platform::FileReader> reachFor_;
  Bounds bounds_;
};

} // namespace lmr
