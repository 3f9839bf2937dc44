/*
 * Carries out the repair of an older-layout library across two databases. It reads the removed
 * masters' rows, then deletes them from the library database together with the moments, versions,
 * notes and album links hanging on them. It then opens the image-proxy database and deletes its
 * proxy and model-resource rows as well. Each read comes before the deletion that would hide it:
 * masters' ids and paths before RKMaster is emptied, version uuids before RKVersion is, resource
 * ids before their note tables. The files handed back are library-relative: the model resources
 * found, then the thumbnail folders.
 */
#include "photos/PhotosOldDBCleaner.h"

#include "photos/LibraryPaths.h"
#include "photos/ModelResourceFiles.h"
#include "photos/SqlInList.h"
#include "platform/URL.h"

#include <SQLiteCpp/Statement.h>

#include <array>
#include <optional>

namespace lmr::photos {

namespace {

// The functions registered on the library database before any of its deletions, each with the
// argument count it is registered with.
constexpr std::array<StubFunction, 6> kLibraryStubFunctions{{
    {"RKMaster_notifyRidIndexDelete", 17},
    {"RKVersion_notifyRidIndexDelete", 20},
    {"RKVersion_stringNote_notifySKIndexDelete", 2},
    {"RKAlbumVersion_notifyRidIndexDelete", 4},
    {"RKMoment_notifyRidIndexDelete", 2},
    {"RKMomentCollection_notifyRidIndexDelete", 2},
}};

// Registered the same way on the image-proxy database, once it is open.
constexpr std::array<StubFunction, 2> kImageProxiesStubFunctions{{
    {"RKImageProxyState_notifyRidIndexDelete", 11},
    {"RKModelResource_notifyRidIndexDelete", 5},
}};

// Deleted by the masters' ids: the first two by their modelId, the note tables by attachedToId.
constexpr std::array<std::string_view, 8> kLibraryTables{"RKMaster",
                                                         "RKVersion",
                                                         "RKMaster_dataNote",
                                                         "RKVersion_dataNote",
                                                         "RKVersion_dateNote",
                                                         "RKVersion_integerNote",
                                                         "RKVersion_stringAtomNote",
                                                         "RKVersion_stringNote"};

// Deleted in this order by clearProxies: the first by modelId, the second by attachedModelId, and
// the two note tables by attachedToId, using the ids of the RKModelResource rows read just before.
constexpr std::array<std::string_view, 4> kImageProxyTables{"RKImageProxyState", "RKModelResource",
                                                            "RKModelResource_integerNote",
                                                            "RKModelResource_stringNote"};

// Edited besides kLibraryTables.
constexpr std::array<std::string_view, 2> kOtherEditedLibraryTables{"RKMoment", "RKAlbumVersion"};

// Relative to libraryReach; a trailing "/" is added only for the inside-library check.
constexpr std::string_view kModelResourcesFolder = "/resources/modelresources";

// A NULL column gives no value rather than an empty string, so callers can tell a missing uuid
// from an empty one.
std::optional<std::string> optionalText(SQLite::Statement& row, int column) {
  if (row.getColumn(column).isNull()) {
    return std::nullopt;
  }
  return row.getColumn(column).getString();
}

} // namespace

PhotosOldDBCleaner::PhotosOldDBCleaner(std::string photoLibraryPath,
                                       std::vector<std::string> duplicatesPaths,
                                       bool requireAdditionActionOnCleaningStart,
                                       bool requireAdditionActionOnCleaningFinish,
                                       std::optional<uid_t> requiredOwner, RepairLimits limits)
    : PhotosDBCleaner(std::move(photoLibraryPath), std::move(duplicatesPaths),
                      requireAdditionActionOnCleaningStart, requireAdditionActionOnCleaningFinish,
                      requiredOwner, "/database/Library.apdb", limits) {}

// Names the tables a database's repair edits: the four proxy tables for the image-proxy database,
// and for any other path the eight library tables plus RKMoment and RKAlbumVersion, ten in all.
std::vector<std::string_view>
PhotosOldDBCleaner::editedTables(std::string_view relativePath) const {
  if (relativePath == kImageProxiesDBPath) {
    return {kImageProxyTables.begin(), kImageProxyTables.end()};
  }
  std::vector<std::string_view> tables(kLibraryTables.begin(), kLibraryTables.end());
  tables.insert(tables.end(), kOtherEditedLibraryTables.begin(), kOtherEditedLibraryTables.end());
  return tables;
}

// Each step reads what a later one deletes: deleteMasters reads RKMaster before deleting from it,
// and thumbnailPaths needs the RKVersion rows that clearLibrary removes. The result lists the
// model-resource files first, then the thumbnail suffixes.
std::vector<std::string> PhotosOldDBCleaner::repair() {
  const std::vector<std::string> relativePaths = relativeMasterPaths();
  connectToLibrary();
  const Masters masters = deleteMasters(relativePaths);
  deleteEmptiedMoments(masters.dates);
  const std::vector<std::string> thumbnails = thumbnailPaths(masters);
  // The table lists are filled only here; clearLibrary and clearProxies walk them by position, so
  // their order decides which column each table is deleted by.
  prepareTables();
  clearLibrary(masters.photoIDs);

  // The image proxies are opened at once, whatever the flags: Photos is already gone.
  openDatabase(kImageProxiesDBPath);
  connectToProxies();
  std::vector<std::string> result = clearProxies(masters.photoIDs);
  result.insert(result.end(), thumbnails.begin(), thumbnails.end());
  return result;
}

// Registers every library stub with its own argument count; repair runs this before the first
// deletion.
void PhotosOldDBCleaner::connectToLibrary() {
  for (const StubFunction& function : kLibraryStubFunctions) {
    registerStubFunction(function.name, function.argumentCount);
  }
}

void PhotosOldDBCleaner::connectToProxies() {
  for (const StubFunction& function : kImageProxiesStubFunctions) {
    registerStubFunction(function.name, function.argumentCount);
  }
}

void PhotosOldDBCleaner::prepareTables() {
  libraryTables.assign(kLibraryTables.begin(), kLibraryTables.end());
  imageProxyTables.assign(kImageProxyTables.begin(), kImageProxyTables.end());
}

PhotosOldDBCleaner::Masters
PhotosOldDBCleaner::deleteMasters(const std::vector<std::string>& relativePaths) {
  Masters masters;
  // The rows are read before the deletion below, which matches the same paths. photoIDs and
  // imagePaths grow together, one entry per master with an id, while dates gets an entry only when
  // the master has a modification date, so it may be shorter.
  queryIn(dbConnection.get(),
          "SELECT modelId, fileModificationDate, imagePath FROM RKMaster WHERE imagePath IN",
          relativePaths, [&](SQLite::Statement& row) {
            // A master without an id has nothing hanging on it that could be found.
            if (row.getColumn(0).isNull()) {
              return;
            }
            std::string imagePath = row.getColumn(2).getString();
            // Counts what this row adds to the kept lists: two integers plus the path string and
            // its text.
            hold(2 * sizeof(std::int64_t) + sizeof imagePath + imagePath.size());
            masters.photoIDs.push_back(row.getColumn(0).getInt64());
            if (!row.getColumn(1).isNull()) {
              masters.dates.push_back(row.getColumn(1).getInt64());
            }
            masters.imagePaths.push_back(std::move(imagePath));
          });
  // Deletes by imagePath, so a master without an id, skipped above, is deleted too.
  execIn(dbConnection.get(), "DELETE FROM RKMaster WHERE imagePath IN", relativePaths);
  return masters;
}

// A moment that spans a removed master's date and holds at most one version loses its only
// picture: it goes. Every date reads the moments afresh, so a moment deleted for one date is no
// longer seen by the next.
void PhotosOldDBCleaner::deleteEmptiedMoments(const std::vector<std::int64_t>& dates) {
  for (const std::int64_t date : dates) {
    query(dbConnection.get(), "SELECT startDate, endDate, uuid, versionCount FROM RKMoment",
          [&](SQLite::Statement& row) {
            const bool complete = !row.getColumn(0).isNull() && !row.getColumn(1).isNull() &&
                                  !row.getColumn(2).isNull() && !row.getColumn(3).isNull();
            // Acts only on a complete moment whose span holds the date, ends included, and that
            // has at most one version. For the date 500, a moment from 100 to 900 with one version
            // is deleted, one with two versions is kept, and one from 600 to 900 is kept.
            if (!complete || row.getColumn(0).getInt64() > date ||
                date > row.getColumn(1).getInt64() || row.getColumn(3).getInt64() > 1) {
              return;
            }
            // This deletion runs while the SELECT is still stepping over RKMoment; the statement
            // is prepared anew for each matching row.
            SQLite::Statement deletion(*dbConnection, "DELETE FROM RKMoment WHERE uuid = ?");
            deletion.bind(1, row.getColumn(2).getString());
            deletion.exec();
          });
  }
}

// Each version row is paired by position with a master's image path; its thumbnails lie in
// "Thumbnails" below the path of the image's folder.
std::vector<std::string> PhotosOldDBCleaner::thumbnailPaths(const Masters& masters) {
  std::vector<std::string> suffixes;
  std::size_t position = 0;
  queryIn(dbConnection.get(), "SELECT uuid FROM RKVersion WHERE modelId IN", masters.photoIDs,
          [&](SQLite::Statement& row) {
            // position counts every row, skipped ones included, so the n-th version row stays
            // paired with the n-th image path; rows past the last path are dropped.
            const std::size_t index = position++;
            if (index >= masters.imagePaths.size()) {
              return;
            }
            const std::optional<std::string> uuid = optionalText(row, 0);
            // A uuid that is NULL or more than one path component is noted and yields no suffix,
            // so it never adds a folder level to the path.
            if (!uuid || !isSinglePathComponent(*uuid)) {
              note("Thumbnail of %@ is not removed: the version uuid %@ is not a file name",
                   masters.imagePaths[index], uuid);
              return;
            }
            // imagePath is relative: it is taken from the working directory, "/" for the
            // daemon, so "Trip/a.jpg" gives "/Trip".
            const std::string& image = masters.imagePaths[index];
            std::string folder =
                URL::fileURL(image.starts_with('/') ? image : startDirectory + "/" + image)
                    .deletingLastPathComponent()
                    .path();
            // An image at the top of the start directory gives "/", which is cleared so the suffix
            // is "/Thumbnails/" followed by the uuid, without a doubled slash.
            if (folder == "/") {
              folder.clear();
            }
            std::string suffix = "/Thumbnails" + folder + "/" + *uuid;
            hold(sizeof suffix + suffix.size());
            suffixes.push_back(std::move(suffix));
          });
  return suffixes;
}

std::vector<std::string>
PhotosOldDBCleaner::resourceFiles(const std::vector<std::optional<std::string>>& uuids) const {
  // The walk never follows a link below the folder; the folders leading to it are checked here.
  const std::string folder = libraryReach + std::string(kModelResourcesFolder);
  // When the check fails, no model resources are searched and clearProxies hands back none, though
  // their rows are still deleted.
  if (const auto inside =
          checkInsideLibrary(libraryReach, std::string(kModelResourcesFolder) + "/");
      !inside) {
    note("Model resources of %@ are not searched: %@", photoLibraryPath, inside.error());
    return {};
  }
  std::vector<std::string> suffixes;
  for (const std::string& path : modelResourceFiles(folder, uuids)) {
    // Cuts libraryReach off each path found: with libraryReach "/L",
    // "/L/resources/modelresources/x" becomes "/resources/modelresources/x".
    suffixes.push_back(path.substr(libraryReach.size()));
  }
  return suffixes;
}

void PhotosOldDBCleaner::clearLibrary(const std::vector<std::int64_t>& photosIDs) {
  for (std::size_t position = 0; position < libraryTables.size(); ++position) {
    // Positions 0 and 1 are RKMaster and RKVersion, keyed by modelId; the six note tables after
    // them are keyed by attachedToId. RKMaster's rows were already deleted by path in
    // deleteMasters, so this pass only takes rows still holding the ids.
    const std::string column = position < 2 ? "modelId" : "attachedToId";
    execIn(dbConnection.get(),
           "DELETE FROM " + std::string(libraryTables[position]) + " WHERE " + column + " IN",
           photosIDs);
  }
  // RKAlbumVersion is outside libraryTables and is deleted here by versionId, matched against the
  // same list of ids.
  execIn(dbConnection.get(), "DELETE FROM RKAlbumVersion WHERE versionId IN", photosIDs);
}

std::vector<std::string>
PhotosOldDBCleaner::clearProxies(const std::vector<std::int64_t>& photosIDs) {
  std::vector<std::string> found;
  std::vector<std::int64_t> resourceIDs;
  // Works by position in imageProxyTables: 0 by modelId, 1 read and then deleted by
  // attachedModelId, 2 onward by attachedToId with the ids read at 1, so RKModelResource must come
  // before its note tables.
  for (std::size_t position = 0; position < imageProxyTables.size(); ++position) {
    const std::string table(imageProxyTables[position]);
    if (position == 0) {
      execIn(dbConnection.get(), "DELETE FROM " + table + " WHERE modelId IN", photosIDs);
    } else if (position == 1) {
      std::vector<std::optional<std::string>> resourceUUIDs;
      queryIn(dbConnection.get(),
              "SELECT modelId, resourceUuid FROM " + table + " WHERE attachedModelId IN", photosIDs,
              [&](SQLite::Statement& row) {
                std::optional<std::string> uuid = optionalText(row, 1);
                // A NULL uuid is counted as an empty text.
                hold(sizeof uuid + uuid.value_or("").size() + sizeof(std::int64_t));
                resourceUUIDs.push_back(std::move(uuid));
                // resourceIDs gets only non-NULL ids, while resourceUUIDs keeps one entry per row,
                // NULL ones included, for resourceFiles.
                if (!row.getColumn(0).isNull()) {
                  resourceIDs.push_back(row.getColumn(0).getInt64());
                }
              });
      // Only notes the unusable uuids; the list handed to resourceFiles stays unchanged.
      for (const std::optional<std::string>& uuid : resourceUUIDs) {
        if (!uuid || !isSinglePathComponent(*uuid)) {
          note("Model resource uuid %@ names no file: it is not a file name", uuid);
        }
      }
      // The files are looked up before the rows naming them are deleted; found is set only at this
      // position, so it stays empty if the table list has fewer than two entries.
      found = resourceFiles(resourceUUIDs);
      execIn(dbConnection.get(), "DELETE FROM " + table + " WHERE attachedModelId IN", photosIDs);
    } else {
      execIn(dbConnection.get(), "DELETE FROM " + table + " WHERE attachedToId IN", resourceIDs);
    }
  }
  return found;
}

} // namespace lmr::photos
