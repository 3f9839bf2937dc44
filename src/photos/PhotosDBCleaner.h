#pragma once

#include "photos/PhotosDBError.h"
#include "platform/FoundFile.h"
#include "platform/UniqueFd.h"
#include <expected>

#include <SQLiteCpp/Database.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lmr::photos {

// Repairs one Photos library after the duplicate removal deleted master files inside it: the
// library's own database still lists them. A layout (PhotosNewDBCleaner, PhotosOldDBCleaner)
// deletes their rows and hands back the library's derived files of those masters, which the
// caller deletes for good. Around the edit this base stops Photos (when it was running as the
// purge began), frees the library from the processes that hold it open, and reopens Photos
// after a successful repair.
//
// The repair runs as root on a folder a user controls, so it acts for that user only: the
// library must be a real folder owned by `libraryOwner`, its databases regular files owned by
// them, and only their processes are ever signalled. The library is reached once, at the start,
// by safe resolution and held open: its owner, its databases and the processes that hold it are
// found through that descriptor, never by its path again, wherever the path leads meanwhile.
//
// Everything runs on the caller's thread, except the delayed open of the first database.
// Every statement runs on its own in autocommit mode: a failure undoes nothing before it.
// A function the library's triggers call, by name and argument count: the repair registers a stub
// of each before it deletes rows.
struct StubFunction {
  std::string_view name;
  int argumentCount;
};

class PhotosDBCleaner {
public:
  virtual ~PhotosDBCleaner() = default;
  PhotosDBCleaner(const PhotosDBCleaner&) = delete;
  PhotosDBCleaner& operator=(const PhotosDBCleaner&) = delete;

  // Runs the repair, once per cleaner. Gives the absolute paths of further files and folders
  // to delete for good, or the error that ended the repair: rows deleted before it stay
  // deleted, Photos is not reopened, and the connection stays open until the cleaner goes.
  std::expected<std::vector<std::string>, PhotosDBError> startClean();

  // Whether Photos is running now.
  static bool photosRunning();

  const std::string& libraryPath() const { return photoLibraryPath; }

protected:
  // `photoLibraryPath`: the library package's absolute path, without a trailing "/";
  // `duplicatesPaths`: the removed files inside this library, in removal order;
  // `libraryOwner`: the uid of the user the purge acts for.
  PhotosDBCleaner(std::string photoLibraryPath, std::vector<std::string> duplicatesPaths,
                  bool requireAdditionActionOnCleaningStart,
                  bool requireAdditionActionOnCleaningFinish, uid_t libraryOwner,
                  std::string libraryDBPath);

  // The layout's repair: its extra paths to delete; throws SQLite::Exception when it fails.
  virtual std::vector<std::string> repair() = 0;
  // The layout's database files, relative to the library: libraryDBPath and any other the
  // repair opens.
  virtual std::vector<std::string_view> databaseFiles() const { return {libraryDBPath}; }
  // The shared beginning of every layout's repair: the library reached and checked, then
  // beforeStart(), then createConnection(). Throws SQLite::Exception (a refused library as
  // SQLITE_CANTOPEN).
  void startBase();
  // Opens photoLibraryPath + libraryDBPath into dbConnection; after 10 seconds on a queue of
  // its own when Photos had to be stopped, at once on the calling thread otherwise.
  void createConnection();
  // Closes dbConnection, then opens photoLibraryPath + `relativePath` read-write (never
  // creating it, never through a link) on the calling thread, when it is a regular file of
  // the library's owner below the library held, and the path leads to that very file before and
  // after the open. Throws SQLite::Exception.
  void openDatabase(std::string_view relativePath);
  // Reopens Photos when the finish flag is set.
  void cleanIsFinished();
  // Registers on dbConnection a deterministic function of that name and argument count that
  // returns 0: the library's triggers call functions that only exist inside Photos. Does
  // nothing without a connection; a failed registration shows later, as the statement that
  // needs the function failing.
  void registerStubFunction(std::string_view name, int argumentCount);
  // The removed files' paths below the library's "Masters" folder, as the databases keep them:
  // the text after the first "/Masters/", with every "%20" made a blank; files outside
  // "Masters" are left out.
  std::vector<std::string> relativeMasterPaths() const;
  // Keeps the paths that stay inside the library (see checkInsideLibrary); logs the others.
  std::vector<std::string> pathsInsideLibrary(const std::vector<std::string>& suffixes) const;

  std::unique_ptr<SQLite::Database> dbConnection;
  const std::string photoLibraryPath;
  const std::vector<std::string> duplicatesPaths;
  const std::string libraryDBPath;
  const bool requireAdditionActionOnCleaningStart;
  const bool requireAdditionActionOnCleaningFinish;
  const uid_t libraryOwner;

private:
  // Reaches the library and checks it; throws SQLite::Exception (SQLITE_CANTOPEN) when refused.
  void holdLibrary();
  void beforeStart();
  void removePrivateStateFile() const;
  void releaseLibrary() const;

  const std::string photosAppName = "Photos";
  // The library, held from startBase() on, and what it was when it was reached.
  platform::UniqueFd libraryFolder;
  platform::FileIdentity libraryIdentity;
};

} // namespace lmr::photos
