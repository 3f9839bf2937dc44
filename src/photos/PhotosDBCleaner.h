#pragma once

#include "foundation/LogText.h"
#include "photos/PhotosDBError.h"
#include "photos/RepairGuard.h"
#include "photos/RepairMessages.h"
#include "photos/RepairProgram.h"
#include "platform/FoundFile.h"
#include "platform/UniqueFd.h"
#include <expected>

#include <SQLiteCpp/Database.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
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
// The repair runs as root on a folder a user controls, so it acts for one user only, the
// library's owner: the library must be a real folder, owned by the user the purge names when an
// untrusted peer asked for it; its databases are regular files of that owner, and only the
// owner's processes are ever signalled. The library is reached once, at the start, by safe
// resolution and held open: its owner, its databases and the processes that hold it are found
// through that descriptor, never by its path again, wherever the path leads meanwhile.
//
// The databases are the owner's files, and SQLite opens, writes, deletes and re-owns files
// beside them (journals, write-ahead logs, the files a journal names): root never opens them.
// prepareClean() hands the edit and the library held to the repair program (RepairProgram.h),
// which makes the library its root, drops to the owner's uid, gid and groups before it opens
// anything and runs prepareEdit() there: every check the repair makes is met before the caller
// removes a master. finishClean() then has it commit the edit for the masters that went
// (commitEdit()) and remove the derived files it found with the owner's rights; its answers are
// checked like any untrusted input. Only a library no one but its owner
// (and root) may change, from the library down to its databases, is repaired: a journal another
// user could slip beside a database would otherwise be rolled back with the owner's rights. Each
// database is opened as a hostile file and the edit is bounded in time and memory (RepairGuard).
// Each database's edits are one transaction: a repair refused, stopped at a bound or failing
// before the masters went leaves every database as it was; one that fails otherwise after they
// went keeps what it had deleted before the failure.
//
// startClean() runs on the caller's thread, except the delayed start of the repair program.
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

  // Runs the repair, once per cleaner, the databases' part in the repair program: prepareClean()
  // and then finishClean() with every path the cleaner was given. Gives the absolute paths of the
  // derived files and folders the program removed, or the error that ended the repair.
  std::expected<std::vector<std::string>, PhotosDBError>
  startClean(const std::function<bool()>& isCancelled = {});

  // The repair's first step, taken before any master goes: checks the library held, stops
  // Photos and frees the library as the flags say, starts the repair program and waits until it
  // answers that it checked the library and holds the edit of the cleaner's paths. Gives the
  // error that refuses the repair (logged); a library refused here must keep its masters. Once
  // `isCancelled` answers true (the purge was cancelled) nothing more is started and a running
  // program is ended.
  std::expected<void, PhotosDBError> prepareClean(const std::function<bool()>& isCancelled = {});
  // The second step, once the masters were removed: `removed`, those of the cleaner's paths that
  // went, have their rows deleted and the program removes their derived files; Photos is reopened
  // when the finish flag is set. Gives the absolute paths of the derived files and folders the
  // program removed, or the error that ended the repair: rows deleted before it stay deleted
  // (none when the repair was stopped at a bound or cancelled, which is logged), and Photos is
  // not reopened.
  std::expected<std::vector<std::string>, PhotosDBError>
  finishClean(const std::vector<std::string>& removed,
              const std::function<bool()>& isCancelled = {});

  // The databases' part of the repair, run inside the repair program as the library's owner
  // (requiredOwner), on the library that must still be `identity`, reached at the path
  // `reachedAt` (empty: the library is the program's root, "/"). prepareEdit() opens the
  // layout's databases and makes the edit of the cleaner's paths without committing it: an
  // answer that is `ready` holds every check passed; any other carries the error, with every
  // database as it was. commitEdit() then commits the edit for `removed`, those of the paths that
  // went (made again for them when they are fewer, and dropped when none went). Each gives what
  // the program answers: the derived files relative to the library, its log lines, and the error
  // that ended it.
  RepairAnswer prepareEdit(const platform::FileIdentity& identity, std::string reachedAt);
  RepairAnswer commitEdit(const std::vector<std::string>& removed);

  virtual LibraryLayout layout() const = 0;

  // Whether Photos is running now.
  static bool photosRunning();

  const std::string& libraryPath() const { return photoLibraryPath; }

protected:
  // `photoLibraryPath`: the library package's absolute path, without a trailing "/";
  // `duplicatesPaths`: the removed files inside this library, in removal order;
  // `requiredOwner`: the uid the library must belong to (the user an untrusted peer's purge
  // acts for); none to act for whoever owns the library (a trusted peer's purge);
  // `limits`: what the repair may spend.
  PhotosDBCleaner(std::string photoLibraryPath, std::vector<std::string> duplicatesPaths,
                  bool requireAdditionActionOnCleaningStart,
                  bool requireAdditionActionOnCleaningFinish, std::optional<uid_t> requiredOwner,
                  std::string libraryDBPath, RepairLimits limits);

  // The layout's edit, with libraryDBPath open: its extra paths to delete, relative to the
  // library; throws SQLite::Exception when it fails.
  virtual std::vector<std::string> repair() = 0;
  // The layout's database files, relative to the library: libraryDBPath and any other the
  // repair opens.
  virtual std::vector<std::string_view> databaseFiles() const { return {libraryDBPath}; }
  // The tables the repair edits in the database `relativePath`: each must be a plain table.
  virtual std::vector<std::string_view> editedTables(std::string_view relativePath) const = 0;
  // Puts dbConnection aside with its edits (finishDatabases() commits them), then opens
  // photoLibraryPath + `relativePath` read-write (never creating it, never through a link) on
  // the calling thread, when it is a regular file of the library's owner below the library held,
  // and the path leads to that very file before and after the open; guards it and begins its
  // transaction. Throws SQLite::Exception.
  void openDatabase(std::string_view relativePath);
  // Commits every database's edits and closes them. Throws SQLite::Exception.
  void finishDatabases();
  // Counts `bytes` more kept from the databases (see RepairGuard::hold).
  void hold(std::size_t bytes) { guard.hold(bytes); }
  // Whether the repair must end now: it was stopped at a bound or its database refused.
  bool stopped() const { return guard.stopped().has_value(); }
  // A line for the daemon's log, formatted as QLog formats it; past the most an answer
  // carries, only counted.
  template <class... Args> void note(std::string_view format, const Args&... arguments) const {
    addNote(format, std::vector<std::string>{textForm(arguments)...});
  }
  // Registers on dbConnection a deterministic function of that name and argument count that
  // returns 0: the library's triggers call functions that only exist inside Photos. Does
  // nothing without a connection; a failed registration shows later, as the statement that
  // needs the function failing.
  void registerStubFunction(std::string_view name, int argumentCount);
  // The removed files' paths below the library's "Masters" folder, as the databases keep them:
  // the text after the first "/Masters/", with every "%20" made a blank; files outside
  // "Masters" are left out.
  std::vector<std::string> relativeMasterPaths() const;

  const std::string photoLibraryPath;
  // The masters the repair is for: those the purge means to remove, then those that went.
  std::vector<std::string> duplicatesPaths;
  const std::string libraryDBPath;
  const bool requireAdditionActionOnCleaningStart;
  const bool requireAdditionActionOnCleaningFinish;
  const std::optional<uid_t> requiredOwner;
  // The user the repair acts for: the library's owner, known once the library is held.
  uid_t libraryOwner = 0;
  // The path its databases and files are reached by in the repair program: the library's path,
  // or empty where the library is the program's root.
  std::string libraryReach = photoLibraryPath;
  // Declared before the connections it guards, so that it outlives them.
  RepairGuard guard;
  std::unique_ptr<SQLite::Database> dbConnection;

private:
  // Reaches the library and checks it; throws SQLite::Exception (SQLITE_CANTOPEN) when refused.
  void holdLibrary();
  // In the repair program: opens the library by its path, as its owner, and checks that it is
  // still the library the daemon held. Throws SQLite::Exception (SQLITE_CANTOPEN).
  void holdOwnLibrary(const platform::FileIdentity& identity);
  void beforeStart();
  // Starts the repair program and waits until it is ready; after 10 seconds on a queue of its
  // own when Photos had to be stopped, at once on the calling thread otherwise.
  std::expected<RepairAnswer, std::string>
  prepareInRepairProgram(const std::function<bool()>& isCancelled);
  // Logs the program's lines and why the repair ended, if it did; gives its error then.
  std::expected<RepairAnswer, PhotosDBError>
  takeAnswer(std::expected<RepairAnswer, std::string> answer);
  // Opens the databases and makes the edit of duplicatesPaths, uncommitted: the derived files.
  std::vector<std::string> editUncommitted();
  // Ends every database's transaction as `commit` says and closes them.
  void closeDatabases(bool commit);
  // The answer of prepareEdit() or commitEdit(), with the lines noted so far.
  RepairAnswer answerWithNotes(RepairAnswer answer);
  // Keeps the paths that stay inside the library (see checkInsideLibrary); logs the others.
  std::vector<std::string> pathsInsideLibrary(const std::vector<std::string>& suffixes) const;
  // Why someone other than the owner (and root) may change the library held or the way to its
  // databases (checkOnlyOwnerMayChange, checkedDatabaseFile); none when no one may.
  std::optional<std::string> othersMayChangeLibrary() const;
  // Reopens Photos when the finish flag is set.
  void cleanIsFinished();
  void addNote(std::string_view format, const std::vector<std::string>& arguments) const;
  void removePrivateStateFile() const;
  void releaseLibrary() const;
  // Ends the transaction of every database still open: commits or rolls back its edits.
  void endTransactions(bool commit);

  const std::string photosAppName = "Photos";
  // The library, held from startBase() on, and what it was when it was reached.
  platform::UniqueFd libraryFolder;
  platform::FileIdentity libraryIdentity;
  // Databases of the repair already done with, kept open until their edits are committed.
  std::vector<std::unique_ptr<SQLite::Database>> doneConnections;
  // In the repair program: the derived files of the edit made and not yet committed.
  std::vector<std::string> preparedFiles;
  // The repair program, from prepareClean() on.
  std::unique_ptr<RepairProgramRun> program;
  // The lines of prepareEdit() and commitEdit() for the daemon's log, and how many more there were.
  mutable std::vector<std::string> notes;
  mutable std::size_t notesLeftOut = 0;
  const RepairLimits limits;
};

} // namespace lmr::photos
