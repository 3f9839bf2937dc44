#include "sanitizers/filesearch/BigFilesSearchWalk.h"

#include "foundation/QLog.h"
#include "foundation/UidLogBudget.h"
#include "models/FileClassification.h"
#include "platform/FileSystem.h"
#include "platform/Metadata.h"
#include "platform/Platform.h"
#include "platform/TypeIdentifiers.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace lmr {

namespace {

using platform::FileWalkEntry;
using platform::ItemKind;
using platform::WalkControl;

// Progress goes out after this many entries of one thread, and at every folder, whichever
// comes first: rarely enough to cost nothing. A cancel is asked about at every entry.
constexpr long kEntriesBetweenReports = 256;

// The extension of a name as a file URL gives it: after the last dot, none for a hidden name
// without another dot or a name ending in a dot.
std::string_view extensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return {};
  }
  return name.substr(dot + 1);
}

std::string fileURLString(std::string_view path) {
  std::string text;
  URL::appendAbsoluteString(text, path, false);
  return text;
}

std::string optionalDateText(const std::optional<double>& seconds) {
  return seconds ? "Optional(" + std::to_string(*seconds) + ")" : std::string("nil");
}

std::string kindsText(const std::vector<FileType>& kinds) {
  std::string text = "[";
  for (const FileType kind : kinds) {
    if (text.size() > 1) {
      text += ", ";
    }
    text += rawValue(kind);
  }
  return text + "]";
}

// The last-open date: the last use; else the later of the date added and the content
// modification; else whichever of those two there is; else now.
Date lastOpenDate(const std::optional<platform::MetadataItem>& metadata) {
  if (!metadata) {
    return Date::now();
  }
  if (metadata->lastUsedDate) {
    return {*metadata->lastUsedDate};
  }
  const auto& added = metadata->dateAdded;
  const auto& modified = metadata->contentModificationDate;
  if (added && modified) {
    return {std::max(*added, *modified)};
  }
  if (added || modified) {
    return {added ? *added : *modified};
  }
  return Date::now();
}

// What every thread of one walk shares.
struct WalkShared {
  WalkShared(OperationWithPause& operation,
             const BigFilesSearchWalk::CancellationCheck& isCancelled,
             const BigFilesSearchWalk::Progress& progress, const BigFilesCriteria& criteria,
             const platform::Metadata& metadata, const platform::TypeIdentifiers& types,
             BigFilesSearchWalk::Bounds bounds)
      : operation(operation), isCancelled(isCancelled), progress(progress), criteria(criteria),
        metadata(metadata), types(types), bounds(bounds) {}

  // Whether an error about `path` may be kept.
  bool keepsError(std::string_view path) const {
    return bounds.collected == nullptr || bounds.collected->admit(path.size());
  }

  OperationWithPause& operation;
  const BigFilesSearchWalk::CancellationCheck& isCancelled;
  const BigFilesSearchWalk::Progress& progress;
  const BigFilesCriteria& criteria;
  const platform::Metadata& metadata;
  const platform::TypeIdentifiers& types;
  const BigFilesSearchWalk::Bounds bounds;
  const bool logs = logging::enabled();
  // The walk's threads log for the search's caller: its lines are charged to the same uid.
  const std::optional<uid_t> logOwner = UidLogScope::current();
  std::atomic<long> visited{0};
  std::atomic<bool> cancelled{false};
  std::mutex progressMutex;
};

// One walking thread's share of the search: its own hits and errors, joined after the walk.
class SearchLane final : public platform::FileWalkVisitor {
public:
  explicit SearchLane(WalkShared& shared) : shared_(shared) {}

  WalkControl entry(const FileWalkEntry& entry) override {
    const UidLogScope scope(shared_.logOwner);
    ++sinceReport_;
    if (shared_.isCancelled()) {
      shared_.cancelled.store(true);
      return WalkControl::stop;
    }
    shared_.operation.waitWhilePaused();
    WalkControl control = WalkControl::proceed;
    if (entry.error) {
      if (shared_.keepsError(entry.path)) {
        errors.push_back(FileSearchError::posix(std::string(entry.path), entry.error));
      }
    } else if (entry.kind == ItemKind::directory) {
      if (isPackage(entry.name)) {
        control = WalkControl::skipDescendants;
      }
    } else if (entry.status != nullptr) {
      addFileIfBig(entry);
    }
    if (sinceReport_ >= kEntriesBetweenReports || entry.kind == ItemKind::directory) {
      report();
    }
    return control;
  }

  void folderFailure(std::string_view path, std::error_code error) override {
    if (shared_.keepsError(path)) {
      errors.push_back(FileSearchError::posix(std::string(path), error));
    }
  }

  std::vector<BigFileHit> hits;
  std::vector<FileSearchError> errors;

private:
  bool isPackage(std::string_view name) const {
    return shared_.types.conformsTo(shared_.types.typeIdentifier(name, ItemKind::directory),
                                    platform::uti::package);
  }

  // Never two reports at once, and no thread waits for another's: a report that finds one
  // running is dropped, the next one carries the newer count.
  void report() {
    // Counted here rather than per entry: the threads would fight over the shared counter.
    shared_.visited.fetch_add(sinceReport_, std::memory_order_relaxed);
    sinceReport_ = 0;
    if (!shared_.progress) {
      return;
    }
    std::unique_lock lock(shared_.progressMutex, std::try_to_lock);
    if (lock.owns_lock()) {
      shared_.progress(shared_.visited.load());
    }
  }

  void addFileIfBig(const FileWalkEntry& entry) {
    const BigFilesCriteria& criteria = shared_.criteria;
    const std::optional<platform::MetadataItem> metadata =
        shared_.metadata.walkedItem(entry.path, *entry.status);
    const std::optional<std::uint64_t> size =
        metadata && metadata->fileSystemSize ? metadata->fileSystemSize : entry.status->size;
    if (!size) {
      return;
    }
    // Without a log, nothing below shows for a file at or under the minimum size: it is
    // dropped before its type is looked up.
    if (!shared_.logs && *size <= criteria.bigFileMinSize) {
      return;
    }
    const std::string type = shared_.types.typeIdentifier(entry.name, entry.kind);
    if (type.empty()) {
      return;
    }
    const Date lastOpen = lastOpenDate(metadata);
    if (shared_.logs) {
      const auto none = std::optional<double>();
      QLog("enumerate file: " + fileURLString(entry.path) + ", fileSize: " + std::to_string(*size) +
           ", lastUsedDate: " + optionalDateText(metadata ? metadata->lastUsedDate : none) +
           ", addedDate: " + optionalDateText(metadata ? metadata->dateAdded : none) +
           ", contentModifiedDate: " +
           optionalDateText(metadata ? metadata->contentModificationDate : none) +
           ",  against: fileTypes = " + kindsText(criteria.fileTypes) +
           ", minLastFileAccessDate = " +
           optionalDateText(
               criteria.minLastFileAccessDate
                   ? std::optional(criteria.minLastFileAccessDate->timeIntervalSince1970)
                   : none) +
           ", bigFileMinSize = " + std::to_string(criteria.bigFileMinSize) + " ");
    }
    const std::optional<FileType> kind = fileTypeFor(type, extensionOf(entry.name));
    if (*size <= criteria.bigFileMinSize) {
      return;
    }
    const auto& kinds = criteria.fileTypes;
    if (std::find(kinds.begin(), kinds.end(), FileType::all) == kinds.end() &&
        (!kind || std::find(kinds.begin(), kinds.end(), *kind) == kinds.end())) {
      return;
    }
    if (criteria.minLastFileAccessDate &&
        !(lastOpen.timeIntervalSince1970 < criteria.minLastFileAccessDate->timeIntervalSince1970)) {
      return;
    }
    if (shared_.logs) {
      QLog("file: " + fileURLString(entry.path) + " is BIG");
    }
    if (shared_.bounds.kept != nullptr && !shared_.bounds.kept->admit(entry.path.size())) {
      return;
    }
    hits.push_back({std::string(entry.path), *size, lastOpen, kind.value_or(FileType::documents)});
  }

  WalkShared& shared_;
  long sinceReport_ = 0;
};

// Counts entries, nothing more, until the search is cancelled.
class CountingLane final : public platform::FileWalkVisitor {
public:
  explicit CountingLane(const BigFilesSearchWalk::CancellationCheck& isCancelled)
      : isCancelled_(isCancelled) {}

  WalkControl entry(const FileWalkEntry& /*entry*/) override {
    if (isCancelled_()) {
      return WalkControl::stop;
    }
    ++count;
    return WalkControl::proceed;
  }
  void folderFailure(std::string_view /*path*/, std::error_code /*error*/) override {}

  long count = 0;

private:
  const BigFilesSearchWalk::CancellationCheck& isCancelled_;
};

} // namespace

BigFilesSearchWalk::BigFilesSearchWalk(URL root, BigFilesCriteria criteria,
                                       std::optional<platform::FileReader> reachFor, Bounds bounds)
    : root_(std::move(root)), criteria_(std::move(criteria)), reachFor_(reachFor), bounds_(bounds) {
}

std::expected<long, FileSearchError>
BigFilesSearchWalk::getFilesCount(const CancellationCheck& isCancelled) const {
  const platform::FileSystem& fileSystem = *platform::Platform::current().fileSystem;
  if (fileSystem.kind(root_) == ItemKind::none) {
    return std::unexpected(FileSearchError::noSuchFile(root_.path()));
  }
  std::vector<std::unique_ptr<CountingLane>> lanes;
  const auto walked = fileSystem.walkBelow(
      root_, platform::WalkDetail::names,
      [&]() -> platform::FileWalkVisitor& {
        return *lanes.emplace_back(std::make_unique<CountingLane>(isCancelled));
      },
      reachFor_);
  if (!walked) {
    return std::unexpected(FileSearchError::posix(root_.path(), walked.error()));
  }
  long count = 0;
  for (const auto& lane : lanes) {
    count += lane->count;
  }
  return count;
}

BigFilesSearchWalk::Outcome BigFilesSearchWalk::findBigFiles(OperationWithPause& operation,
                                                             const CancellationCheck& isCancelled,
                                                             const Progress& progress) const {
  const platform::Platform& platform = platform::Platform::current();
  WalkShared shared(operation, isCancelled, progress, criteria_, *platform.metadata,
                    *platform.typeIdentifiers, bounds_);
  std::vector<std::unique_ptr<SearchLane>> lanes;
  const auto walked = platform.fileSystem->walkBelow(
      root_, platform::WalkDetail::fileStatus,
      [&]() -> platform::FileWalkVisitor& {
        return *lanes.emplace_back(std::make_unique<SearchLane>(shared));
      },
      reachFor_);
  Outcome outcome;
  if (!walked) {
    outcome.rootUnreadable = true;
    outcome.errors.push_back(FileSearchError::posix(root_.path(), walked.error()));
  }
  for (const auto& lane : lanes) {
    outcome.hits.insert(outcome.hits.end(), std::make_move_iterator(lane->hits.begin()),
                        std::make_move_iterator(lane->hits.end()));
    outcome.errors.insert(outcome.errors.end(), std::make_move_iterator(lane->errors.begin()),
                          std::make_move_iterator(lane->errors.end()));
  }
  outcome.cancelled = shared.cancelled.load() || isCancelled();
  return outcome;
}

} // namespace lmr
