#pragma once

#include "sanitizers/filesearch/BigFilesSearchWalk.h"
#include "sanitizers/filesearch/FilesSearchOperationBase.h"

#include <memory>
#include <utility>

namespace lmr {

// The search itself: counts the entries below the root, then walks them (package contents left
// out, hidden entries included, no link followed) and files every hit (see BigFilesSearchWalk)
// as a `T` under its size bracket.
//
// Its completion comes on every path: a root that is missing (one error of code 4) or cannot
// be opened ends the search with no result and that error; a cancel before or during the walk
// gives no result and the errors met so far; otherwise the result and the errors, if any.
// Folders and entries below the root that cannot be read are errors beside the result.
//
// Both passes ask before every entry whether the search is cancelled: cancel() or the check
// given to cancelledWhen(), whichever says so first.
template <FileRepresentationProtocol T>
class BigFilesDefaultSearchOperation final : public FilesSearchOperationBase<T> {
public:
  using Base = FilesSearchOperationBase<T>;
  using Base::Base;

  // A second source of cancellation (the cancel of the work item the search serves), asked from
  // the walking threads. Set before the operation is added to its queue.
  void cancelledWhen(BigFilesSearchWalk::CancellationCheck check) {
    alsoCancelled_ = std::move(check);
  }
  // The unprivileged user the search is made for (see BigFilesSearchWalk). Set before the
  // operation is added to its queue.
  void searchFor(std::optional<platform::FileReader> reader) { reader_ = reader; }
  // What the search keeps at most (see BigFilesSearchWalk). Set before the operation is added to
  // its queue; the allowances outlive the search.
  void keepWithin(BigFilesSearchWalk::Bounds bounds) { bounds_ = bounds; }

protected:
  void main() override {
    const BigFilesSearchWalk walk(
        this->pathURL, {this->bigFileMinSize, this->minLastFileAccessDate, this->fileTypes},
        reader_, bounds_);
    const BigFilesSearchWalk::CancellationCheck cancelled = [this] {
      return this->isCancelled() || (alsoCancelled_ && alsoCancelled_());
    };
    const auto allFilesCount = walk.getFilesCount(cancelled);
    if (!allFilesCount) {
      finish(std::nullopt, std::vector<FileSearchError>{allFilesCount.error()});
      return;
    }
    if (cancelled()) {
      finish(std::nullopt, std::nullopt);
      return;
    }
    FileSearchResult<T> bigFiles;
    std::vector<FileSearchError> errors;
    const bool walked = findBigFiles(walk, cancelled, *allFilesCount, bigFiles, errors);
    std::optional<std::vector<FileSearchError>> reported;
    if (!errors.empty()) {
      reported = std::move(errors);
    }
    if (!walked || cancelled()) {
      finish(std::nullopt, std::move(reported));
    } else {
      finish(std::move(bigFiles), std::move(reported));
    }
  }

private:
  // False when the walk was cancelled or could not start.
  bool findBigFiles(const BigFilesSearchWalk& walk,
                    const BigFilesSearchWalk::CancellationCheck& cancelled, long allFilesCount,
                    FileSearchResult<T>& bigFiles, std::vector<FileSearchError>& errors) {
    const auto progress = this->searchProgressHandler();
    const URL& root = this->pathURL;
    BigFilesSearchWalk::Progress report;
    if (progress) {
      report = [&](long visited) { progress(root, visited, allFilesCount); };
    }
    BigFilesSearchWalk::Outcome outcome = walk.findBigFiles(*this, cancelled, report);
    errors = std::move(outcome.errors);
    if (outcome.rootUnreadable || outcome.cancelled) {
      return false;
    }
    for (BigFileHit& hit : outcome.hits) {
      addFile(std::move(hit), bigFiles);
    }
    if (progress) {
      progress(root, allFilesCount, allFilesCount);
    }
    return true;
  }

  static void addFile(BigFileHit hit, FileSearchResult<T>& bigFiles) {
    auto item = std::make_shared<T>(std::string_view(hit.path), hit.size, hit.lastOpen,
                                    std::optional<FileType>(hit.fileType));
    bigFiles[std::string(rawValue(item->fileSizeCategory()))].insert(std::move(item));
  }

  void finish(std::optional<FileSearchResult<T>> result,
              std::optional<std::vector<FileSearchError>> errors) {
    if (const auto completion = this->completionHandler()) {
      completion(std::move(result), std::move(errors));
    }
    this->reset();
    alsoCancelled_ = nullptr;
  }

  BigFilesSearchWalk::CancellationCheck alsoCancelled_;
  std::optional<platform::FileReader> reader_;
  BigFilesSearchWalk::Bounds bounds_;
};

} // namespace lmr
