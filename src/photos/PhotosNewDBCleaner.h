#pragma once

#include "photos/PhotosDBCleaner.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace lmr::photos {

// Repairs a library whose database is "database/photos.db": deletes the removed masters' rows
// and the rows of the note, proxy, scene and version tables that hang on them, deletes the
// moments left without a version, and hands back the masters' derivative folders.
class PhotosNewDBCleaner final : public PhotosDBCleaner {
public:
  // See PhotosDBCleaner for the arguments. Opens nothing.
  PhotosNewDBCleaner(std::string photoLibraryPath, std::vector<std::string> duplicatesPaths,
                     bool requireAdditionActionOnCleaningStart,
                     bool requireAdditionActionOnCleaningFinish, std::optional<uid_t> requiredOwner,
                     RepairLimits limits = {});

  LibraryLayout layout() const override { return LibraryLayout::current; }

  static constexpr std::string_view kRKVersionFuncKey = "RKVersion_notifyRidIndexDelete";
  static constexpr std::string_view kRKMomentFuncKey = "RKMoment_notifyRidIndexDelete";

private:
  struct MasterRows {
    std::vector<std::int64_t> photoIDs;
    std::vector<std::string> derivativeNames;
  };

  std::vector<std::string> repair() override;
  std::vector<std::string_view> editedTables(std::string_view relativePath) const override;
  MasterRows cleanRKMasterTables(const std::vector<std::string>& filesPaths);
  std::vector<std::string> cleanVersionTables(const std::vector<std::int64_t>& photoIDs);
  void stubDBFuctions();
  void cleanPhotosDataNotes(const std::vector<std::int64_t>& photoIDs);
  void cleanPhotosProxies(const std::vector<std::int64_t>& photoIDs);
  void cleanScenes(const std::vector<std::int64_t>& photoIDs);
  void cleanMomentsTables(const std::vector<std::string>& momentsUUIDs);
  // Runs the block once per argument count known for the trigger function `key`, each time
  // after registering a stub with that count, until a run succeeds. Gives the last run's
  // error when none did.
  std::optional<SQLite::Exception> prepareTableToClean(std::string_view key,
                                                       const std::function<void()>& executionBlock);
  void prepareFunctionCouldChange(std::string_view key, unsigned argsCount);

  // The trigger functions whose argument count differs between versions of Photos, with the
  // counts to try in order.
  const std::map<std::string, std::vector<unsigned>, std::less<>> kSQLFinctionsConstants{
      {std::string(kRKVersionFuncKey), {22, 30}}, {std::string(kRKMomentFuncKey), {2, 3}}};
};

} // namespace lmr::photos
