#pragma once

#include "photos/PhotosDBCleaner.h"
#include "platform/URL.h"

#include <cstdint>
#include <optional>

namespace lmr::photos {

// Repairs a library in the older layout, with "database/Library.apdb" (masters, versions,
// moments, albums and their notes) and "database/ImageProxies.apdb" (image proxies and model
// resources): deletes the removed masters' rows and the rows that hang on them, and hands back
// their model-resource files and thumbnail folders.
class PhotosOldDBCleaner final : public PhotosDBCleaner {
public:
  // See PhotosDBCleaner for the arguments. Opens nothing.
  PhotosOldDBCleaner(std::string photoLibraryPath, std::vector<std::string> duplicatesPaths,
                     bool requireAdditionActionOnCleaningStart,
                     bool requireAdditionActionOnCleaningFinish, std::optional<uid_t> requiredOwner,
                     RepairLimits limits = {});

  LibraryLayout layout() const override { return LibraryLayout::legacy; }

  // Gives the model-resource files found, in the order found, then the thumbnail paths.
  static constexpr std::string_view kImageProxiesDBPath = "/database/ImageProxies.apdb";

private:
  struct Masters {
    std::vector<std::int64_t> photoIDs;
    std::vector<std::int64_t> dates;
    std::vector<std::string> imagePaths;
  };

  std::vector<std::string> repair() override;
  std::vector<std::string_view> editedTables(std::string_view relativePath) const override;
  std::vector<std::string_view> databaseFiles() const override {
    return {libraryDBPath, kImageProxiesDBPath};
  }
  Masters deleteMasters(const std::vector<std::string>& relativePaths);
  void deleteEmptiedMoments(const std::vector<std::int64_t>& dates);
  std::vector<std::string> thumbnailPaths(const Masters& masters);
  void clearLibrary(const std::vector<std::int64_t>& photosIDs);
  std::vector<std::string> clearProxies(const std::vector<std::int64_t>& photosIDs);
  std::vector<std::string>
  resourceFiles(const std::vector<std::optional<std::string>>& uuids) const;
  void prepareTables();
  void connectToProxies();
  void connectToLibrary();

  std::vector<std::string_view> libraryTables;
  std::vector<std::string_view> imageProxyTables;
  // The working directory the cleaner was made in: the images' relative paths are taken from
  // it, also once the repair program has made the library its root.
  const std::string startDirectory = URL::fileURL("").path();
};

} // namespace lmr::photos
