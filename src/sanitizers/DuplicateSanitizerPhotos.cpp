/*
 * Repairs Photos libraries around a purge's removal of their photos, and logs how those repairs
 * ended. A PhotosLibraryRepair either records a refusal at construction, when the purge acts for
 * no user and is untrusted, or builds a cleaner. prepare asks the cleaner to get ready and turns
 * its failure into the refusal. finish passes the removed paths to the cleaner only when no
 * refusal was recorded. photosLibraryRoot sorts removed paths by library for the log.
 */
#include "sanitizers/DuplicateSanitizerPhotos.h"

#include "foundation/QLog.h"
#include "photos/PhotosDBCleaners.h"

#include <algorithm>

namespace lmr {

namespace {

constexpr std::string_view kLibraryExtension = ".photoslibrary";

// ["a", "b"], as the log shows lists.
std::string listText(const std::vector<std::string>& texts) {
  // The text holds only the bracket until the first item is added, so size() > 1 puts ", " before
  // every later item but never before the first.
  std::string text = "[";
  for (const std::string& item : texts) {
    text += (text.size() > 1 ? ", " : "") + quotedDebugString(item);
  }
  return text + "]";
}

} // namespace

PhotosLibraryRepair::PhotosLibraryRepair(std::string library, std::vector<std::string> photos,
                                         bool requireAdditionActionOnCleaningStart,
                                         bool requireAdditionActionOnCleaningFinish,
                                         std::optional<uid_t> purgeUser, bool purgeTrusted)
    : library_(std::move(library)) {
  // Here cleaner_ stays null; the refusal set now keeps prepare and finish from ever calling it.
  if (!purgeUser && !purgeTrusted) {
    refusal_ = "the purge acts for no user";
    return;
  }
  // Only the library owner's databases are opened and only their processes are signalled; a
  // trusted peer's repair acts for each library's owner, an untrusted peer's only on its own.
  cleaner_ =
      photos::makePhotosDBCleaner(library_, std::move(photos), requireAdditionActionOnCleaningStart,
                                  requireAdditionActionOnCleaningFinish,
                                  purgeTrusted ? std::nullopt : std::optional<uid_t>(purgeUser));
}

PhotosLibraryRepair::~PhotosLibraryRepair() = default;

std::optional<std::string> PhotosLibraryRepair::prepare(const std::function<bool()>& isCancelled) {
  // The refusal is checked first, which also means cleaner_ exists here. A failed prepareClean's
  // message becomes the refusal, so a later finish returns none as well.
  if (!refusal_) {
    if (const auto prepared = cleaner_->prepareClean(isCancelled); !prepared) {
      refusal_ = prepared.error().message;
    }
  }
  if (refusal_) {
    return "its Photos library would not be repaired: " + *refusal_;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>>
PhotosLibraryRepair::finish(const std::vector<std::string>& removed,
                            const std::function<bool()>& isCancelled) {
  if (refusal_) {
    return std::nullopt;
  }
  auto derived = cleaner_->finishClean(removed, isCancelled);
  if (!derived) {
    return std::nullopt;
  }
  return std::move(*derived);
}

std::optional<std::string> photosLibraryRoot(std::string_view path) {
  // Only components ended by a slash are tested; the last component has none after it and is never
  // tested. For "/U/Pics.photoslibrary/originals/a.jpg" the empty first component and "U" fail,
  // and the result is "/U/Pics.photoslibrary". For "/U/Pics.photoslibrary/" the result is none, as
  // nothing follows that slash.
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view component = path.substr(start, slash - start);
    if (component.size() > kLibraryExtension.size() && component.ends_with(kLibraryExtension) &&
        slash + 1 < path.size()) {
      return std::string(path.substr(0, slash));
    }
    start = slash + 1;
  }
  return std::nullopt;
}

void removeAdditionalInfoForPhotosIfNeeded(const std::vector<std::string>& photosPaths,
                                           const std::vector<PhotosLibraryOutcome>& outcomes) {
  QLog("--> enter remove additional info for photos");
  if (photosPaths.empty()) {
    QLog("--> returning from additional info for photos");
    return;
  }
  std::vector<std::string> libraryFiles;
  std::vector<std::string> libraries;
  // Paths outside any library are dropped; each library is listed once, in the order its first
  // photo came.
  for (const std::string& path : photosPaths) {
    if (const std::optional<std::string> library = photosLibraryRoot(path)) {
      libraryFiles.push_back(path);
      if (std::find(libraries.begin(), libraries.end(), *library) == libraries.end()) {
        libraries.push_back(*library);
      }
    }
  }
  QLog("--> photosLibrariesFiles " + listText(libraryFiles));
  QLog("--> librariesPaths " + listText(libraries));
  if (libraryFiles.empty()) {
    return;
  }
  QLog("--> started removing additional files");
  for (const std::string& library : libraries) {
    const auto outcome = std::find_if(
        outcomes.begin(), outcomes.end(),
        [&library](const PhotosLibraryOutcome& each) { return each.library == library; });
    // A library without an outcome, or whose repair failed, is logged as an error, and the other
    // libraries are still reported.
    if (outcome == outcomes.end() || !outcome->removedFiles) {
      QLog("Error on cleaning photos library duplicates");
      continue;
    }
    QLog("--> removed additional files " + listText(*outcome->removedFiles));
  }
  QLog("--> exited remove additional info for photos");
}

} // namespace lmr
