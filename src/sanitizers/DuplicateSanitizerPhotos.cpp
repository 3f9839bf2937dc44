#include "sanitizers/DuplicateSanitizerPhotos.h"

#include "foundation/QLog.h"
#include "photos/PhotosDBCleaners.h"

#include <algorithm>

namespace lmr {

namespace {

constexpr std::string_view kLibraryExtension = ".photoslibrary";

// ["a", "b"], as the log shows lists.
std::string listText(const std::vector<std::string>& texts) {
  std::string text = "[";
  for (const std::string& item : texts) {
    text += (text.size() > 1 ? ", " : "") + quotedDebugString(item);
  }
  return text + "]";
}

void repairLibrary(const std::string& library, const std::vector<std::string>& libraryFiles,
                   bool start, bool finish, std::optional<uid_t> requiredOwner,
                   const std::function<bool()>& isCancelled) {
  std::vector<std::string> removedInside;
  const std::string prefix = library + "/";
  for (const std::string& file : libraryFiles) {
    if (file.starts_with(prefix)) {
      removedInside.push_back(file);
    }
  }
  // Only the library owner's databases are opened and only their processes are signalled.
  const auto cleaner =
      photos::makePhotosDBCleaner(library, std::move(removedInside), start, finish, requiredOwner);
  const auto removed = cleaner->startClean(isCancelled);
  if (!removed) {
    QLog("Error on cleaning photos library duplicates");
    return;
  }
  QLog("--> removed additional files " + listText(*removed));
}

// The owner a library's repair must find: none for a trusted peer's purge (each library's own).
std::optional<uid_t> requiredOwnerFor(std::optional<uid_t> purgeUser, bool purgeTrusted) {
  return purgeTrusted ? std::nullopt : purgeUser;
}

} // namespace

PhotosLibraryGate::PhotosLibraryGate(std::optional<uid_t> purgeUser, bool purgeTrusted)
    : purgeUser_(purgeUser), purgeTrusted_(purgeTrusted) {}

std::optional<std::string> PhotosLibraryGate::refusal(const std::string& path) {
  const std::optional<std::string> library = photosLibraryRoot(path);
  if (!library) {
    return std::nullopt;
  }
  if (!purgeUser_ && !purgeTrusted_) {
    return std::string("its Photos library would not be repaired: the purge acts for no user");
  }
  const auto [judged, first] = judged_.try_emplace(*library);
  if (first) {
    const auto cleaner = photos::makePhotosDBCleaner(*library, {}, false, false,
                                                     requiredOwnerFor(purgeUser_, purgeTrusted_));
    if (const auto repairable = cleaner->checkRepairable(); !repairable) {
      judged->second = "its Photos library would not be repaired: " + repairable.error();
    }
  }
  return judged->second;
}

std::optional<std::string> photosLibraryRoot(std::string_view path) {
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
                                           bool requireAdditionActionOnCleaningStart,
                                           bool requireAdditionActionOnCleaningFinish,
                                           std::optional<uid_t> purgeUser, bool purgeTrusted,
                                           const std::function<bool()>& isCancelled) {
  QLog("--> enter remove additional info for photos");
  if (photosPaths.empty()) {
    QLog("--> returning from additional info for photos");
    return;
  }
  std::vector<std::string> libraryFiles;
  std::vector<std::string> libraries;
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
  if (!purgeUser && !purgeTrusted) {
    QLog("Photos libraries not repaired: the purge acts for no user");
    return;
  }
  // A trusted peer's repair acts for each library's owner; an untrusted peer's only on its own.
  const std::optional<uid_t> requiredOwner = requiredOwnerFor(purgeUser, purgeTrusted);
  QLog("--> started removing additional files");
  for (const std::string& library : libraries) {
    repairLibrary(library, libraryFiles, requireAdditionActionOnCleaningStart,
                  requireAdditionActionOnCleaningFinish, requiredOwner, isCancelled);
  }
  QLog("--> exited remove additional info for photos");
}

} // namespace lmr
