#pragma once

#include "SanitizerFixture.h"
#include "dispatch/Semaphore.h"
#include "models/ModelFile.h"
#include "sanitizers/filesearch/BigFilesDefaultSearchOperation.h"
#include "sanitizers/filesearch/FileSearcher.h"
#include "support/FakeMetadata.h"
#include "support/FakeTypeIdentifiers.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lmr::test {

// The big-file search over a folder of the sandbox, with the metadata and type seams behind
// their fakes. Sizes are small: the minimum is 1000 bytes unless a test says otherwise.
class FileSearchTest : public SanitizerTest {
protected:
  using Operation = BigFilesDefaultSearchOperation<ModelFile>;

  FileSearchTest() {
    auto& current = platform::Platform::current();
    current.metadata = metadata_;
    current.typeIdentifiers = types_;
    sandbox_.makeDirectories(kRoot);
  }

  struct Report {
    std::string root;
    long visited;
    long expected;
  };

  struct Outcome {
    std::optional<FileSearchResult<ModelFile>> result;
    std::optional<std::vector<FileSearchError>> errors;
    std::vector<Report> reports;
    int completions = 0;

    // The paths of the hits, relative to `root`.
    std::set<std::string> hits(const std::string& root) const {
      std::set<std::string> paths;
      if (result) {
        for (const auto& [bracket, files] : *result) {
          for (const auto& file : files) {
            paths.insert(file->fileURL.path().substr(root.size() + 1));
          }
        }
      }
      return paths;
    }
  };

  struct Criteria {
    std::uint64_t minSize = 1000;
    std::optional<Date> minDate;
    std::vector<FileType> kinds = {FileType::all};
  };

  // Runs one search on a searcher's queue and waits for its completion. `onProgress` runs in
  // the progress callback with the operation; `beforeAdding` runs before the operation is
  // added to the queue.
  Outcome search(const Criteria& criteria, const std::string& relativeRoot = kRoot,
                 const std::function<void(Operation&)>& onProgress = {},
                 const std::function<void(Operation&)>& beforeAdding = {}) {
    Outcome outcome;
    std::mutex mutex;
    dispatch::Semaphore done(0);
    const FileSearcher<ModelFile> searcher(criteria.minSize, criteria.minDate, criteria.kinds);
    std::shared_ptr<Operation> operation;
    operation = std::make_shared<Operation>(
        sandbox_.folderURL(relativeRoot), searcher.bigFileMinSize, searcher.minLastFileAccessDate,
        searcher.fileTypes,
        [&](auto result, auto errors) {
          {
            std::lock_guard lock(mutex);
            outcome.result = std::move(result);
            outcome.errors = std::move(errors);
            ++outcome.completions;
          }
          // Signalled once the lock is given back: the waiter returns at once, and `mutex`, on
          // its stack, goes with it.
          done.signal();
        },
        [&](const URL& root, long visited, long expected) {
          {
            std::lock_guard lock(mutex);
            outcome.reports.push_back({root.path(), visited, expected});
          }
          if (onProgress) {
            onProgress(*operation);
          }
        });
    if (beforeAdding) {
      beforeAdding(*operation);
    }
    searcher.operationQueue->addOperation(operation);
    done.wait();
    return outcome;
  }

  std::string root() const { return sandbox_.path(kRoot); }
  std::string rootPath(const std::string& relative) const { return root() + "/" + relative; }
  void writeFile(const std::string& relative, std::uint64_t size) const {
    sandbox_.writeFileOfSize(std::string(kRoot) + "/" + relative, size);
  }

  static constexpr const char* kRoot = "Users/alice/Search";

  std::shared_ptr<FakeMetadata> metadata_ = std::make_shared<FakeMetadata>();
  std::shared_ptr<FakeTypeIdentifiers> types_ = std::make_shared<FakeTypeIdentifiers>();
};

} // namespace lmr::test
