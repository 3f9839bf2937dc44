/*
 * Picks the cleaner for a library's layout from one existence check: the new layout's cleaner when
 * database/photos.db is present, the old layout's otherwise. Nothing is opened, owned or checked
 * here; the chosen cleaner does all of that when its repair starts.
 */
#include "photos/PhotosDBCleaners.h"

#include "photos/PhotosNewDBCleaner.h"
#include "photos/PhotosOldDBCleaner.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace lmr::photos {

std::unique_ptr<PhotosDBCleaner> makePhotosDBCleaner(std::string photoLibraryPath,
                                                     std::vector<std::string> duplicatesPaths,
                                                     bool requireAdditionActionOnCleaningStart,
                                                     bool requireAdditionActionOnCleaningFinish,
                                                     std::optional<uid_t> requiredOwner) {
  const URL currentDatabase = URL::fileURL(photoLibraryPath + "/database/photos.db");
  // Anything reported at that path selects the new layout. Every other case falls back to the old
  // layout, without looking for that layout's own database.
  if (platform::Platform::current().fileSystem->exists(currentDatabase)) {
    return std::make_unique<PhotosNewDBCleaner>(
        std::move(photoLibraryPath), std::move(duplicatesPaths),
        requireAdditionActionOnCleaningStart, requireAdditionActionOnCleaningFinish, requiredOwner);
  }
  return std::make_unique<PhotosOldDBCleaner>(
      std::move(photoLibraryPath), std::move(duplicatesPaths), requireAdditionActionOnCleaningStart,
      requireAdditionActionOnCleaningFinish, requiredOwner);
}

} // namespace lmr::photos
