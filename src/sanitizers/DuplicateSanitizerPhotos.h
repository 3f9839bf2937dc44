#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

// The Photos library package that `path` lies inside: the path up to and including its first
// component that ends in ".photoslibrary", when more components follow; none otherwise.
std::optional<std::string> photosLibraryRoot(std::string_view path);

// Which photos a purge may remove: one inside a Photos library only when that library will be
// repaired once its masters are gone (a master removed whose rows stay is never left behind).
// Each library is judged once, with the repair's own checks, logged when it refuses.
class PhotosLibraryGate {
public:
  // The repair acts as removeAdditionalInfoForPhotosIfNeeded says for these two.
  PhotosLibraryGate(std::optional<uid_t> purgeUser, bool purgeTrusted);

  // Why the photo at `path` must stay: the library it lies in will not be repaired; none when it
  // lies in no library or in one that will.
  std::optional<std::string> refusal(const std::string& path);

private:
  std::optional<uid_t> purgeUser_;
  bool purgeTrusted_;
  std::map<std::string, std::optional<std::string>> judged_;
};

// After photos were removed: hands each Photos library that lost some of them to its repair
// with the removed paths inside that library and the two flags (whether Photos was running as
// the purge began); the repair removes the further files it finds with the owner's rights. An
// untrusted peer's repair acts for `purgeUser`, the user the purge acts for, and only on a library
// of that user, never for whoever owns what a path leads to; without one no library is repaired. A
// trusted peer's (`purgeTrusted`) acts for the owner of each library, as the repair finds it
// held. A library whose repair fails is logged and adds no files; the others are still repaired.
// Once `isCancelled` answers true (the purge was cancelled), a running repair is ended and no
// further one starts: those libraries are not repaired and their databases left as they were.
void removeAdditionalInfoForPhotosIfNeeded(const std::vector<std::string>& photosPaths,
                                           bool requireAdditionActionOnCleaningStart,
                                           bool requireAdditionActionOnCleaningFinish,
                                           std::optional<uid_t> purgeUser, bool purgeTrusted,
                                           const std::function<bool()>& isCancelled);

} // namespace lmr
