/*
 * Deletes the removed masters' rows, and the rows that depend on them, from the new layout's
 * photos.db, and returns their derivative folders for deletion. repair() first registers stubs for
 * the triggers' functions and reads the masters' modelIds by imagePath before deleting those rows.
 * It then removes data notes, proxy states and scenes, then versions with their notes, and last
 * the moments left with no version. The version and moment steps go through prepareTableToClean(),
 * which retries them with each argument count known for a trigger function.
 */
#include "photos/PhotosNewDBCleaner.h"

#include "photos/SqlInList.h"

#include <sqlite3.h>

#include <array>
#include <unordered_map>
#include <utility>

namespace lmr::photos {

namespace {

// This path is relative to the library, and a master's folder is this plus its hexName(): modelId
// 255 gives "/resources/proxies/derivatives/00/00/ff".
constexpr std::string_view kDerivativesFolder = "/resources/proxies/derivatives/00/00/";

// The trigger functions of the tables this repair deletes from, whose argument counts do not
// change between versions of Photos.
constexpr std::array<StubFunction, 9> kFixedStubFunctions{{
    {"RKMaster_notifyRidIndexDelete", 18},
    {"RKImageProxyState_notifyRidIndexDelete", 11},
    {"RKSceneInVersion_notifyRidIndexDelete", 3},
    {"RKModelResource_notifyRidIndexDelete", 5},
    {"RKVersion_stringNote_notifySKIndexDelete", 2},
    {"RKImportGroup_notifyRidIndexDelete", 2},
    {"RKFace_notifyRidIndexDelete", 10},
    {"RKFaceGroup_notifyRidIndexDelete", 4},
    {"RKPerson_notifyRidIndexDelete", 8},
}};

// These tables point at a version by attachedToId, and each loses the removed ids right after
// RKVersion does.
constexpr std::array<std::string_view, 5> kVersionNoteTables{
    "RKVersion_dataNote", "RKVersion_dateNote", "RKVersion_integerNote", "RKVersion_stringAtomNote",
    "RKVersion_stringNote"};

// These are all the tables this file deletes from; the base requires each to be a plain table.
constexpr std::array<std::string_view, 12> kEditedTables{"RKMaster",
                                                         "RKMaster_dataNote",
                                                         "RKImageProxyState",
                                                         "RKSceneInVersion",
                                                         "RKSceneInVersion_versionId_RidIndex",
                                                         "RKVersion",
                                                         "RKVersion_dataNote",
                                                         "RKVersion_dateNote",
                                                         "RKVersion_integerNote",
                                                         "RKVersion_stringAtomNote",
                                                         "RKVersion_stringNote",
                                                         "RKMoment"};

// Lower-case hexadecimal without leading zeros; a negative id keeps its sign.
std::string hexName(std::int64_t id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Negating in unsigned arithmetic gives the magnitude even for the smallest int64, whose signed
  // negation would overflow. For example, id -26 gives magnitude 26, digits "1a" and the name
  // "-1a".
  auto magnitude = static_cast<std::uint64_t>(id);
  if (id < 0) {
    magnitude = ~magnitude + 1;
  }
  std::string digits;
  // A do-while loop, so that id 0 still yields the single digit "0".
  do {
    digits.insert(digits.begin(), kDigits[magnitude % 16]);
    magnitude /= 16;
  } while (magnitude != 0);
  return id < 0 ? "-" + digits : digits;
}

} // namespace

PhotosNewDBCleaner::PhotosNewDBCleaner(std::string photoLibraryPath,
                                       std::vector<std::string> duplicatesPaths,
                                       bool requireAdditionActionOnCleaningStart,
                                       bool requireAdditionActionOnCleaningFinish,
                                       std::optional<uid_t> requiredOwner, RepairLimits limits)
    : PhotosDBCleaner(std::move(photoLibraryPath), std::move(duplicatesPaths),
                      requireAdditionActionOnCleaningStart, requireAdditionActionOnCleaningFinish,
                      requiredOwner, "/database/photos.db", limits) {}

std::vector<std::string_view>
PhotosNewDBCleaner::editedTables(std::string_view /*relativePath*/) const {
  return {kEditedTables.begin(), kEditedTables.end()};
}

std::vector<std::string> PhotosNewDBCleaner::repair() {
  // The stubs go in before any delete fires a trigger that calls them.
  stubDBFuctions();
  const MasterRows masters = cleanRKMasterTables(relativeMasterPaths());
  cleanScenes(masters.photoIDs);

  std::vector<std::string> momentsUUIDs;
  // Versions are cleaned before moments because that step finds the moments left without versions.
  // An error that remains after every argument count is thrown and ends the edit.
  if (auto error = prepareTableToClean(
          kRKVersionFuncKey, [&] { momentsUUIDs = cleanVersionTables(masters.photoIDs); })) {
    throw *error;
  }
  if (auto error =
          prepareTableToClean(kRKMomentFuncKey, [&] { cleanMomentsTables(momentsUUIDs); })) {
    throw *error;
  }

  std::vector<std::string> folders;
  // There is one folder per master whose modelId was not null, in the order the query returned
  // them.
  for (const std::string& name : masters.derivativeNames) {
    folders.push_back(std::string(kDerivativesFolder) + name);
  }
  return folders;
}

void PhotosNewDBCleaner::stubDBFuctions() {
  for (const StubFunction& function : kFixedStubFunctions) {
    registerStubFunction(function.name, function.argumentCount);
  }
}

PhotosNewDBCleaner::MasterRows
PhotosNewDBCleaner::cleanRKMasterTables(const std::vector<std::string>& filesPaths) {
  MasterRows rows;
  // The ids must be read before the delete below, which would leave nothing to find them by.
  queryIn(dbConnection.get(), "SELECT modelId FROM RKMaster WHERE imagePath IN", filesPaths,
          [&](SQLite::Statement& row) {
            // A null modelId yields no folder and no dependent rows, but that master's row is
            // still deleted by path below.
            if (row.getColumn(0).isNull()) {
              return;
            }
            const std::int64_t id = row.getColumn(0).getInt64();
            std::string name = hexName(id);
            // Counts the id, the string object and its characters against the repair's memory
            // bound.
            hold(sizeof id + sizeof name + name.size());
            rows.photoIDs.push_back(id);
            rows.derivativeNames.push_back(std::move(name));
          });
  execIn(dbConnection.get(), "DELETE FROM RKMaster WHERE imagePath IN", filesPaths);
  // Notes and proxy states are matched on the ids read above, so RKMaster need not hold them
  // anymore.
  cleanPhotosDataNotes(rows.photoIDs);
  cleanPhotosProxies(rows.photoIDs);
  return rows;
}

void PhotosNewDBCleaner::cleanPhotosDataNotes(const std::vector<std::int64_t>& photoIDs) {
  execIn(dbConnection.get(), "DELETE FROM RKMaster_dataNote WHERE attachedToId IN", photoIDs);
}

void PhotosNewDBCleaner::cleanPhotosProxies(const std::vector<std::int64_t>& photoIDs) {
  execIn(dbConnection.get(), "DELETE FROM RKImageProxyState WHERE modelId IN", photoIDs);
}

void PhotosNewDBCleaner::cleanScenes(const std::vector<std::int64_t>& photoIDs) {
  execIn(dbConnection.get(), "DELETE FROM RKSceneInVersion WHERE versionId IN", photoIDs);
  execIn(dbConnection.get(), "DELETE FROM RKSceneInVersion_versionId_RidIndex WHERE value IN",
         photoIDs);
}

std::vector<std::string>
PhotosNewDBCleaner::cleanVersionTables(const std::vector<std::int64_t>& photoIDs) {
  // The moments of the removed masters' versions, and how many versions each moment has in
  // the whole table before anything is deleted: a moment goes when all of its versions went.
  std::vector<std::string> removedMoments;
  // Counts the versions per moment among the removed masters; removedMoments lists each moment
  // once, in first-seen order.
  std::unordered_map<std::string, std::size_t> removedCount;
  queryIn(dbConnection.get(), "SELECT momentUuid FROM RKVersion WHERE masterId IN", photoIDs,
          [&](SQLite::Statement& row) {
            if (row.getColumn(0).isNull()) {
              return;
            }
            std::string uuid = row.getColumn(0).getString();
            // Memory is held only at a moment's first sighting, when it enters both the map and
            // the list.
            if (removedCount[uuid]++ == 0) {
              // The moment's name is kept twice, and a count of each: a few words besides.
              hold(2 * (sizeof uuid + uuid.size()) + 4 * sizeof(std::size_t));
              removedMoments.push_back(std::move(uuid));
            }
          });
  // Only the removed masters' moments are counted: the rest of the table costs no memory.
  std::unordered_map<std::string, std::size_t> allCount;
  // This full scan must precede the delete below, or the removed versions would no longer be
  // counted.
  query(dbConnection.get(), "SELECT momentUuid FROM RKVersion", [&](SQLite::Statement& row) {
    if (row.getColumn(0).isNull()) {
      return;
    }
    if (const auto removed = removedCount.find(row.getColumn(0).getString());
        removed != removedCount.end()) {
      ++allCount[removed->first];
    }
  });

  execIn(dbConnection.get(), "DELETE FROM RKVersion WHERE masterId IN", photoIDs);
  for (const std::string_view table : kVersionNoteTables) {
    execIn(dbConnection.get(), "DELETE FROM " + std::string(table) + " WHERE attachedToId IN",
           photoIDs);
  }

  std::vector<std::string> emptied;
  for (std::string& uuid : removedMoments) {
    // Equal counts mean every version of the moment was a removed master's. A moment with 3
    // versions, 2 removed, has counts 3 and 2 and stays; with all 3 removed it goes.
    if (allCount[uuid] == removedCount[uuid]) {
      emptied.push_back(std::move(uuid));
    }
  }
  return emptied;
}

void PhotosNewDBCleaner::cleanMomentsTables(const std::vector<std::string>& momentsUUIDs) {
  execIn(dbConnection.get(), "DELETE FROM RKMoment WHERE uuid IN", momentsUUIDs);
}

std::optional<SQLite::Exception>
PhotosNewDBCleaner::prepareTableToClean(std::string_view key,
                                        const std::function<void()>& executionBlock) {
  // The map gives, for the function named by the key, the argument counts to try.
  const auto counts = kSQLFinctionsConstants.find(key);
  if (counts == kSQLFinctionsConstants.end()) {
    return std::nullopt;
  }
  std::optional<SQLite::Exception> lastError;
  // Each count registers one more stub of that name and reruns the block. The first success ends
  // the search; otherwise the last failure is returned.
  for (const unsigned argsCount : counts->second) {
    prepareFunctionCouldChange(key, argsCount);
    try {
      executionBlock();
      return std::nullopt;
    } catch (const SQLite::Exception& error) {
      // A bound ends the repair at once, and so does a trigger of the library that ended the
      // repair's transaction: no further attempt would run inside it.
      if (stopped() || (dbConnection && sqlite3_get_autocommit(dbConnection->getHandle()) != 0)) {
        throw;
      }
      lastError = error;
    }
  }
  return lastError;
}

void PhotosNewDBCleaner::prepareFunctionCouldChange(std::string_view key, unsigned argsCount) {
  // SQLite tells functions apart by name and argument count, so the stubs registered earlier under
  // this name stay alongside this one.
  registerStubFunction(key, static_cast<int>(argsCount));
}

} // namespace lmr::photos
