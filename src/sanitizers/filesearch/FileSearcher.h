#pragma once

#include "dispatch/OperationQueue.h"
#include "models/Date.h"
#include "models/FileRepresentationProtocol.h"
#include "models/FileType.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lmr {

// The queue of one big-file search and its parameters. The caller builds the search operation
// with these parameters and adds it to `operationQueue`. Releasing the searcher cancels every
// operation still in its queue; each still reports its completion (see OperationQueue).
template <FileRepresentationProtocol T> class FileSearcher {
public:
  static constexpr std::size_t maxConcurrentOperationCount = 3;

  FileSearcher(std::uint64_t bigFileMinSize, std::optional<Date> minLastFileAccessDate,
               std::vector<FileType> fileTypes)
      : operationQueue(std::make_shared<dispatch::OperationQueue>(
            "com.northwick.lmr.FileSearcher.operationQueue", dispatch::QoS::background,
            maxConcurrentOperationCount)),
        bigFileMinSize(bigFileMinSize), minLastFileAccessDate(minLastFileAccessDate),
        fileTypes(std::move(fileTypes)) {}
  ~FileSearcher() { operationQueue->cancelAllOperations(); }
  FileSearcher(const FileSearcher&) = delete;
  FileSearcher& operator=(const FileSearcher&) = delete;

  // Shared so that a search's callbacks may hold it weakly and cancel it without keeping it.
  const std::shared_ptr<dispatch::OperationQueue> operationQueue;
  const std::uint64_t bigFileMinSize;
  const std::optional<Date> minLastFileAccessDate;
  const std::vector<FileType> fileTypes;
};

} // namespace lmr
