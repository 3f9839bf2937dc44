#pragma once

#include "photos/PhotosDBCleaner.h"

#include <memory>

namespace lmr::photos {

// The cleaner of the library's layout: PhotosNewDBCleaner when something exists at
// photoLibraryPath + "/database/photos.db", PhotosOldDBCleaner otherwise. The arguments are
// those of PhotosDBCleaner; nothing is opened.
std::unique_ptr<PhotosDBCleaner> makePhotosDBCleaner(std::string photoLibraryPath,
                                                     std::vector<std::string> duplicatesPaths,
                                                     bool requireAdditionActionOnCleaningStart,
                                                     bool requireAdditionActionOnCleaningFinish,
                                                     std::optional<uid_t> requiredOwner);

} // namespace lmr::photos
