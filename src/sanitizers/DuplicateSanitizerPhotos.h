#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

namespace photos {
class PhotosDBCleaner;
} // namespace photos

// The Photos library package that `path` lies inside: the path up to and including its first
// component that ends in ".photoslibrary", when more components follow; none otherwise.
std::optional<std::string> photosLibraryRoot(std::string_view path);

// The repair of one Photos library whose photos a purge removes, in two steps around their
// removal, so that a master removed whose rows stay is never left behind by a refusal: before any
// of them goes, the library is checked and its repair program answers that it will repair it
// (prepare); once they went, the repair is done for those that did (finish). An untrusted peer's
// repair acts for `purgeUser`, the user the purge acts for, and only on a library of that user,
// never for whoever owns what a path leads to; without one no library is repaired. A trusted
// peer's (`purgeTrusted`) acts for the owner of the library, as the repair finds it held. The two
// flags (whether Photos was running as the purge began) reach the repair unchanged. Once
// `isCancelled` answers true (the purge was cancelled), a running repair program is ended and
// none starts: the library's databases are left as they were.
class PhotosLibraryRepair {
public:
  // `photos`: the library's photos the purge means to remove, in removal order.
  PhotosLibraryRepair(std::string library, std::vector<std::string> photos,
                      bool requireAdditionActionOnCleaningStart,
                      bool requireAdditionActionOnCleaningFinish, std::optional<uid_t> purgeUser,
                      bool purgeTrusted);
  ~PhotosLibraryRepair();
  PhotosLibraryRepair(const PhotosLibraryRepair&) = delete;
  PhotosLibraryRepair& operator=(const PhotosLibraryRepair&) = delete;

  // Why the library's photos must stay: it will not be repaired (logged); none when they may go.
  std::optional<std::string> prepare(const std::function<bool()>& isCancelled);
  // Repairs the library for `removed`, those of its photos that went: gives the derived files the
  // repair removed, or none when it failed (logged).
  std::optional<std::vector<std::string>> finish(const std::vector<std::string>& removed,
                                                 const std::function<bool()>& isCancelled);

  const std::string& library() const { return library_; }

private:
  std::string library_;
  std::optional<std::string> refusal_;
  std::unique_ptr<photos::PhotosDBCleaner> cleaner_;
};

// How one library's repair ended: the derived files it removed, or none when it failed.
struct PhotosLibraryOutcome {
  std::string library;
  std::optional<std::vector<std::string>> removedFiles;
};

// After photos were removed: says which of them lay in Photos libraries and how each of those
// libraries' repairs (`outcomes`) ended.
void removeAdditionalInfoForPhotosIfNeeded(const std::vector<std::string>& photosPaths,
                                           const std::vector<PhotosLibraryOutcome>& outcomes);

} // namespace lmr
