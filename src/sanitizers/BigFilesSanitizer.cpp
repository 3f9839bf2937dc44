#include "sanitizers/BigFilesSanitizer.h"

#include "dispatch/Semaphore.h"
#include "foundation/FirstFewLogged.h"
#include "foundation/QLog.h"
#include "models/Removal.h"
#include "models/StandardizedPath.h"
#include "platform/Unicode.h"
#include "sanitizers/FileRemoval.h"
#include "sanitizers/filesearch/BigFilesDefaultSearchOperation.h"
#include "sanitizers/filesearch/FileSearcher.h"

#include <string>
#include <utility>

namespace lmr {

namespace {

using Result = FileSearchResult<ModelFile>;

std::string resultText(const std::optional<Result>& result) {
  if (!result) {
    return "nil";
  }
  std::string text = "Optional([";
  bool first = true;
  for (const auto& [bracket, files] : *result) {
    text += std::string(first ? "" : ", ") + "\"" + bracket + "\": [";
    first = false;
    bool firstFile = true;
    for (const auto& file : files) {
      text += std::string(firstFile ? "" : ", ") + file->description();
      firstFile = false;
    }
    text += "]";
  }
  return text + "])";
}

std::string errorsText(const std::optional<std::vector<FileSearchError>>& errors) {
  if (!errors) {
    return "nil";
  }
  std::string text = "Optional([";
  for (std::size_t index = 0; index < errors->size(); ++index) {
    text += (index == 0 ? "" : ", ") + (*errors)[index].description();
  }
  return text + "])";
}

// The files found by their standardized paths (under canonical equivalence, as the files' own
// equality), a path held twice going to the first: made once per purge, so that a purge naming
// many keys finds each at once.
using FilesByPath = unicode::CanonicalMap<std::shared_ptr<ModelFile>>;

FilesByPath byPath(const FileList& files) {
  FilesByPath byPath;
  for (const auto& file : files) {
    if (file) {
      byPath.emplace(standardizedPath(file->fileURL.path()), file);
    }
  }
  return byPath;
}

} // namespace

Findings<FileList> BigFilesSanitizer::bigFiles(const WorkItemPointer& dispatchWorkItem) {
  if (!preferences || dirs.empty()) {
    return {};
  }
  const Date minimumDate{Date::now().timeIntervalSince1970 +
                         rawValue(preferences->bigFilesLastOpenMoreThan)};
  const FileSearcher<ModelFile> searcher(preferences->bigFilesMinSize, minimumDate,
                                         preferences->bigFilesSearchKinds);
  dispatch::Semaphore semaphore(0);
  Findings<FileList> findings;
  const URL root = dirs.front();

  auto completion = [&findings, &semaphore,
                     root](std::optional<Result> result,
                           std::optional<std::vector<FileSearchError>> errors) {
    QLog("found bigFiles at dir " + root.absoluteString() + " : " + resultText(result) +
         " errors: " + errorsText(errors));
    if (result) {
      for (const auto& [bracket, files] : *result) {
        for (const auto& file : files) {
          findings.total += file->fileSize;
          findings.found.push_back(file);
        }
      }
    }
    semaphore.signal();
  };
  auto search = std::make_shared<BigFilesDefaultSearchOperation<ModelFile>>(
      root, searcher.bigFileMinSize, searcher.minLastFileAccessDate, searcher.fileTypes,
      std::move(completion), nullptr);
  // Asked at every entry of both passes: a cancelled scan ends at once, not at a progress report.
  if (dispatchWorkItem) {
    search->cancelledWhen([dispatchWorkItem] { return dispatchWorkItem->isCancelled(); });
  }
  search->searchFor(readFor);
  std::optional<ScanAllowance> collected;
  std::optional<ScanAllowance> kept;
  if (scanBounds) {
    // The errors it collects and the files it keeps are both its result.
    collected.emplace(scanBounds->collected, scanBounds->pool.get());
    kept.emplace(scanBounds->kept, scanBounds->pool.get());
    search->keepWithin({&*kept, &*collected});
  }
  searcher.operationQueue->addOperation(std::move(search));
  semaphore.wait();
  if (collected) {
    logLeftOut("BigFiles search" + (readFor ? " for uid " + std::to_string(readFor->uid) : ""),
               *scanBounds, *collected, &*kept);
  }
  return findings;
}

PurgeResult BigFilesSanitizer::purge(const SizeDictionary& what, const Found& found,
                                     const WorkItemPointer& dispatchWorkItem) {
  if (!preferences) {
    return {};
  }
  const Removal removal = removalFor(preferences->shouldMoveDeletedToTrash);
  if (dispatchWorkItem && dispatchWorkItem->isCancelled()) {
    return {};
  }
  const auto* files = std::get_if<FileList>(&found);
  if (files == nullptr) {
    return {};
  }
  QLog(" bigFiles: " + std::to_string(files->size()));
  const FilesByPath filesByPath = byPath(*files);
  // A purge may name many keys: those left alone are logged one by one for the first few.
  FirstFewLogged leftAlone;
  PurgeResult result;
  for (const auto& [key, bytes] : what) {
    if (dispatchWorkItem && dispatchWorkItem->isCancelled()) {
      break;
    }
    const std::optional<URL> url = purgeKeyURL(key);
    if (!url) {
      continue;
    }
    // Only what the scan found may go: any other key could name any file of the host.
    const auto file = filesByPath.find(standardizedPath(url->path()));
    if (file == filesByPath.end()) {
      if (leftAlone.next()) {
        QLog("Not a big file the scan found, left alone: %@", url->path());
      }
      continue;
    }
    QLog("--> remove bigFile " + url->absoluteString());
    const std::expected<std::uint64_t, std::string> removed =
        removeFoundFile(file->second->fileURL, removal, readFor);
    if (!removed) {
      QLog("Can't remove %@: %@", key, removed.error());
      continue;
    }
    const std::uint64_t size = *removed;
    result.freed += size;
    result.purged.emplace_back(file->second);
    QLog("--> removed big File " + url->absoluteString() + " with " + std::to_string(size));
  }
  if (leftAlone.unlogged() > 0) {
    QLog("%@ more keys not of the big files found, left alone", leftAlone.unlogged());
  }
  return result;
}

} // namespace lmr
