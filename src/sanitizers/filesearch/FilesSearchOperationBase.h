#pragma once

#include "models/Date.h"
#include "models/FileRepresentationProtocol.h"
#include "models/FileType.h"
#include "models/SharedSet.h"
#include "platform/URL.h"
#include "sanitizers/filesearch/FileSearchError.h"
#include "sanitizers/filesearch/OperationWithPause.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lmr {

// The hits of a big-file search by the raw value of their size bracket ("bigger1GB", ...); a
// bracket is present only with at least one hit, and a set holds one item per path.
template <class T> using FileSearchResult = std::map<std::string, SharedSet<T>>;

// One search's parameters and its two callbacks.
//
// The completion gets the result table (none when the search failed or was cancelled) and the
// errors met (none when there were none); a search calls it exactly once. The progress callback
// gets the root, the entries visited so far and the entries expected; it runs on the walking
// threads, never twice at once, and once more at the end of a walk that was not cancelled with
// both counts equal. Both may be called from any thread of the search, so they must only touch
// what their owner hands over safely. `reset()` drops both; the search calls it last.
template <FileRepresentationProtocol T> class FilesSearchOperationBase : public OperationWithPause {
public:
  using CompletionHandler = std::function<void(std::optional<FileSearchResult<T>>,
                                               std::optional<std::vector<FileSearchError>>)>;
  using SearchProgressHandler = std::function<void(const URL& root, long visited, long expected)>;

  FilesSearchOperationBase(URL url, std::uint64_t bigFileMinSize,
                           std::optional<Date> minLastFileAccessDate,
                           std::vector<FileType> fileTypes, CompletionHandler completion,
                           SearchProgressHandler searchProgressHandler)
      : pathURL(std::move(url)), bigFileMinSize(bigFileMinSize),
        minLastFileAccessDate(minLastFileAccessDate), fileTypes(std::move(fileTypes)),
        completionHandler_(std::move(completion)),
        searchProgressHandler_(std::move(searchProgressHandler)) {}

  virtual CompletionHandler completionHandler() const {
    std::lock_guard lock(handlersMutex_);
    return completionHandler_;
  }
  virtual void setCompletionHandler(CompletionHandler handler) {
    std::lock_guard lock(handlersMutex_);
    completionHandler_ = std::move(handler);
  }
  virtual SearchProgressHandler searchProgressHandler() const {
    std::lock_guard lock(handlersMutex_);
    return searchProgressHandler_;
  }
  virtual void setSearchProgressHandler(SearchProgressHandler handler) {
    std::lock_guard lock(handlersMutex_);
    searchProgressHandler_ = std::move(handler);
  }
  // Drops both callbacks, and whatever they hold with them.
  virtual void reset() {
    std::lock_guard lock(handlersMutex_);
    completionHandler_ = nullptr;
    searchProgressHandler_ = nullptr;
  }

  const URL pathURL;
  const std::uint64_t bigFileMinSize;
  const std::optional<Date> minLastFileAccessDate;
  const std::vector<FileType> fileTypes;

private:
  mutable std::mutex handlersMutex_;
  CompletionHandler completionHandler_;
  SearchProgressHandler searchProgressHandler_;
};

} // namespace lmr
