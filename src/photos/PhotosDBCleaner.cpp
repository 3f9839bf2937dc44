/*
 * Repairs a Photos library database in two halves. prepareClean holds the library folder after
 * checking its path, owner and database folders. It then force-quits Photos and any process
 * holding the library or its database files, and asks a RepairProgramRun to prepare the repair.
 * finishClean passes the paths actually removed to that run, keeps only the returned files that
 * stay inside the library, and may reopen Photos. prepareEdit and commitEdit do the edit on the
 * library as reached by its owner. holdOwnLibrary checks that it is the same folder, and
 * openDatabase opens each database inside an open transaction that commitEdit commits or rolls
 * back. Notes build up with a cap and travel back in each RepairAnswer.
 */
#include "photos/PhotosDBCleaner.h"

#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "foundation/LogLine.h"
#include "foundation/QLog.h"
#include "photos/LibraryPaths.h"
#include "photos/RepairProgram.h"
#include "platform/Delay.h"
#include "platform/FileSystem.h"
#include "platform/PhotosApplication.h"
#include "platform/Platform.h"
#include "platform/Processes.h"

#include <fcntl.h>

#include <signal.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace lmr::photos {

namespace {

using namespace std::chrono_literals;

// Used only with the start action: the wait after Photos is force-quit and before the repair is
// prepared.
constexpr auto kOpenDelayAfterQuit = 10s;
// It starts with "/" so it can be appended to the root directly. checkInsideLibrary therefore
// judges the folders "/private/com.apple.Photos" on its way.
constexpr std::string_view kPrivateStateFile = "/private/com.apple.Photos/appPrivateData.plist";

// The body of every stub function: it ignores its arguments and always yields the integer 0.
void returnZero(sqlite3_context* context, int /*count*/, sqlite3_value** /*values*/) {
  sqlite3_result_int64(context, 0);
}

// Joins with single spaces: {12, 40} gives "12 40", and an empty list gives "", which is logged as
// "[]".
std::string joinedPids(const std::vector<platform::ProcessId>& pids) {
  std::string text;
  for (const platform::ProcessId pid : pids) {
    if (!text.empty()) {
      text += ' ';
    }
    text += std::to_string(pid);
  }
  return text;
}

// One line per process that was refused or could not be signalled, so that a library that
// stays busy can be explained.
void logUnsignalled(const std::string& command, const platform::SignalOutcome& outcome,
                    uid_t owner) {
  for (const platform::ProcessInfo& process : outcome.refused) {
    QLog("%@ refused for process %@ (%@, uid %@): only processes of uid %@ other than pid 1 and "
         "this daemon are signalled",
         command, process.pid, process.name, process.effectiveUid, owner);
  }
  for (const auto& [pid, error] : outcome.failed) {
    QLog("%@ %@ failed: %@", command, pid, error.message());
  }
}

} // namespace

PhotosDBCleaner::PhotosDBCleaner(std::string photoLibraryPath,
                                 std::vector<std::string> duplicatesPaths,
                                 bool requireAdditionActionOnCleaningStart,
                                 bool requireAdditionActionOnCleaningFinish,
                                 std::optional<uid_t> requiredOwner, std::string libraryDBPath,
                                 RepairLimits limits)
    : photoLibraryPath(std::move(photoLibraryPath)), duplicatesPaths(std::move(duplicatesPaths)),
      libraryDBPath(std::move(libraryDBPath)),
      requireAdditionActionOnCleaningStart(requireAdditionActionOnCleaningStart),
      requireAdditionActionOnCleaningFinish(requireAdditionActionOnCleaningFinish),
      requiredOwner(requiredOwner), guard(limits), limits(limits) {}

bool PhotosDBCleaner::photosRunning() {
  const bool running = platform::Platform::current().photosApplication->isRunning();
  // The ps pipeline in this line is only log text; the answer comes from the platform's
  // photosApplication.
  QLog("Photos running (%@): %@", "ps -ef | grep 'Photos.app' | grep -v 'grep' | wc -l", running);
  return running;
}

std::expected<std::vector<std::string>, PhotosDBError>
PhotosDBCleaner::startClean(const std::function<bool()>& isCancelled) {
  if (const auto prepared = prepareClean(isCancelled); !prepared) {
    return std::unexpected{prepared.error()};
  }
  // Uses the paths given at construction as the removed list. Callers that remove files between
  // the halves call prepareClean and finishClean themselves with the real list.
  return finishClean(duplicatesPaths, isCancelled);
}

std::expected<void, PhotosDBError>
PhotosDBCleaner::prepareClean(const std::function<bool()>& isCancelled) {
  try {
    // Checked before anything is stopped or signalled: a refused library is left as it is.
    holdLibrary();
  } catch (const SQLite::Exception& error) {
    return std::unexpected{PhotosDBError::from(error)};
  }
  // A cancel at this point goes through takeAnswer, so it is logged like any cancelled repair and
  // maps to SQLITE_INTERRUPT. Nothing has been signalled yet.
  if (isCancelled && isCancelled()) {
    return std::unexpected{takeAnswer(std::unexpected{std::string(kRepairCancelled)}).error()};
  }
  beforeStart();
  // prepareInRepairProgram creates program. Dropping it on failure makes a later finishClean
  // refuse instead of finishing a run that never prepared.
  const auto answer = takeAnswer(prepareInRepairProgram(isCancelled));
  if (!answer) {
    program.reset();
    return std::unexpected{answer.error()};
  }
  return {};
}

std::expected<std::vector<std::string>, PhotosDBError>
PhotosDBCleaner::finishClean(const std::vector<std::string>& removed,
                             const std::function<bool()>& isCancelled) {
  // Without a successful prepareClean there is no program; SQLITE_MISUSE reports that the calls
  // came in the wrong order.
  if (!program) {
    return std::unexpected{
        PhotosDBError{SQLITE_MISUSE, SQLITE_MISUSE, "the repair was not prepared"}};
  }
  const auto answer = takeAnswer(program->finish(removed, isCancelled));
  // program is dropped before the answer is judged, so each prepare allows at most one finish.
  program.reset();
  if (!answer) {
    return std::unexpected{answer.error()};
  }
  // Returned suffixes become full paths only if they pass checkInsideLibrary. Photos is reopened
  // only after a successful finish.
  std::vector<std::string> derived = pathsInsideLibrary(answer->files);
  cleanIsFinished();
  return derived;
}

std::expected<RepairAnswer, PhotosDBError>
PhotosDBCleaner::takeAnswer(std::expected<RepairAnswer, std::string> answer) {
  // A cancelled run, shown by the kRepairCancelled text, becomes SQLITE_INTERRUPT, and any other
  // failure to get an answer becomes SQLITE_ERROR. An error reported inside an answer is passed on
  // unchanged, after that answer's notes are logged.
  if (!answer && answer.error() == kRepairCancelled) {
    QLog("Photos library %@ is not repaired: %@; its databases are left as they were",
         photoLibraryPath, kRepairCancelled);
    return std::unexpected{
        PhotosDBError{SQLITE_INTERRUPT, SQLITE_INTERRUPT, std::string(kRepairCancelled)}};
  }
  if (!answer) {
    QLog("Photos library %@ is not repaired: %@", photoLibraryPath, answer.error());
    return std::unexpected{PhotosDBError{SQLITE_ERROR, SQLITE_ERROR, answer.error()}};
  }
  for (const std::string& line : answer->notes) {
    QLog("%@", line);
  }
  if (answer->error) {
    if (answer->stopped) {
      QLog("Photos library %@ is not repaired: %@; its databases are left as they were",
           photoLibraryPath, *answer->stopped);
    }
    return std::unexpected{*answer->error};
  }
  return std::move(*answer);
}

RepairAnswer PhotosDBCleaner::prepareEdit(const platform::FileIdentity& identity,
                                          std::string reachedAt) {
  RepairAnswer answer;
  // requiredOwner, when given, replaces libraryOwner; otherwise the owner already set stays. On
  // success the edit stays uncommitted in an open transaction until commitEdit.
  libraryOwner = requiredOwner.value_or(libraryOwner);
  libraryReach = std::move(reachedAt);
  try {
    holdOwnLibrary(identity);
    editUncommitted();
    answer.ready = true;
  } catch (const SQLite::Exception& error) {
    // No master has gone yet: whatever refused the repair, every database stays as it was.
    closeDatabases(false);
    answer.error = PhotosDBError::from(error);
    answer.stopped = guard.stopped();
  }
  return answerWithNotes(std::move(answer));
}

RepairAnswer PhotosDBCleaner::commitEdit(const std::vector<std::string>& removed) {
  RepairAnswer answer;
  // The time bound is the edit's own: the daemon's removal of the masters meanwhile is not.
  guard.restartClock();
  try {
    // If the daemon removed a different list than the one prepared, the uncommitted edit is rolled
    // back and redone for the new list. For example, if {A, B} was prepared and only A was
    // removed, the repair is redone for {A}. An empty list leaves no edit, so the commit below
    // finds nothing open.
    if (removed != duplicatesPaths) {
      closeDatabases(false);
      duplicatesPaths = removed;
      if (!removed.empty()) {
        preparedFiles = editUncommitted();
      } else {
        preparedFiles.clear();
      }
    }
    closeDatabases(true);
    answer.files = std::move(preparedFiles);
  } catch (const SQLite::Exception& error) {
    // A stopped repair leaves the databases as they were; any other failure keeps the rows
    // deleted before it, as each statement on its own would have.
    closeDatabases(!stopped());
    answer.error = PhotosDBError::from(error);
    answer.stopped = guard.stopped();
  }
  return answerWithNotes(std::move(answer));
}

std::vector<std::string> PhotosDBCleaner::editUncommitted() {
  // Opens the library database inside a transaction and keeps what repair() returns, which
  // commitEdit later hands back as the answer's files.
  openDatabase(libraryDBPath);
  preparedFiles = repair();
  return preparedFiles;
}

void PhotosDBCleaner::closeDatabases(bool commit) {
  if (commit) {
    finishDatabases();
    return;
  }
  // Rolls back every open transaction first, then drops all connections and the guard's record of
  // them.
  endTransactions(false);
  dbConnection.reset();
  doneConnections.clear();
  guard.forgetConnections();
}

RepairAnswer PhotosDBCleaner::answerWithNotes(RepairAnswer answer) {
  // The count of lines left out becomes one closing line. Notes are then moved into the answer and
  // the buffer emptied, so each answer carries only the lines since the previous answer.
  if (notesLeftOut > 0) {
    notes.push_back(std::to_string(notesLeftOut) + " more lines of the repair of " +
                    photoLibraryPath + " were left out");
    notesLeftOut = 0;
  }
  answer.notes = std::move(notes);
  notes.clear();
  return answer;
}

void PhotosDBCleaner::addNote(std::string_view format,
                              const std::vector<std::string>& arguments) const {
  // Testing size + 1 keeps the last slot free for the closing line added by answerWithNotes. With
  // a limit of 3, two notes are kept and the third is counted. notes and notesLeftOut change
  // inside this const method.
  if (notes.size() + 1 >= kMostRepairNotes) {
    ++notesLeftOut;
    return;
  }
  std::string line = logging::formatMessage(format, arguments);
  // Each kept line is cut to kLongestRepairNote bytes.
  if (line.size() > kLongestRepairNote) {
    line.resize(kLongestRepairNote);
  }
  notes.push_back(std::move(line));
}

std::expected<RepairAnswer, std::string>
PhotosDBCleaner::prepareInRepairProgram(const std::function<bool()>& isCancelled) {
  RepairRequest request{photoLibraryPath, libraryIdentity, libraryOwner, layout(), {}, limits};
  const std::string prefix = photoLibraryPath + "/";
  // Keeps only paths below the root plus "/". For the root "/p/L.photoslibrary",
  // "/p/L.photoslibrary/Masters/a.jpg" is kept and "/p/L.photoslibrary2/x" is dropped.
  for (const std::string& removed : duplicatesPaths) {
    if (removed.starts_with(prefix)) {
      request.removed.push_back(removed);
    }
  }
  // duplicatesPaths is narrowed to match, so the list startClean later passes to finishClean is
  // the one that was sent.
  duplicatesPaths = request.removed;
  program = std::make_unique<RepairProgramRun>();
  const int library = libraryFolder.get();
  // Without the start action, the prepare runs at once on the caller's thread.
  if (!requireAdditionActionOnCleaningStart) {
    return program->prepare(request, library, isCancelled);
  }
  // Photos was just killed: give its helpers time to let go of the database. The semaphore
  // is shared because the block still holds it for a moment after waking the caller.
  std::optional<std::expected<RepairAnswer, std::string>> answer;
  const auto queue =
      dispatch::Queue::concurrent("com.northwick.photosDBQueue", dispatch::QoS::background);
  const auto done = std::make_shared<dispatch::Semaphore>(0);
  const std::shared_ptr<platform::Delay> delay = platform::Platform::current().delay;
  RepairProgramRun& run = *program;
  // answer, request, run and isCancelled live on this frame and are captured by reference.
  // done->wait below keeps the frame alive until the block signals.
  queue->async([delay, done, &answer, &request, &run, library, &isCancelled] {
    delay->wait(kOpenDelayAfterQuit);
    // Cancellation is checked again after the delay, so a cancel during the wait skips the
    // prepare.
    answer = isCancelled && isCancelled() ? std::unexpected{std::string(kRepairCancelled)}
                                          : run.prepare(request, library, isCancelled);
    done->signal();
  });
  done->wait();
  // The block sets answer before it signals, so answer holds a value here.
  return std::move(*answer);
}

void PhotosDBCleaner::endTransactions(bool commit) {
  const auto end = [&](std::unique_ptr<SQLite::Database>& database) {
    // A connection in autocommit mode has no open transaction and is skipped.
    if (!database || sqlite3_get_autocommit(database->getHandle()) != 0) {
      return;
    }
    try {
      database->exec(commit ? "COMMIT" : "ROLLBACK");
    } catch (const SQLite::Exception& error) {
      // A failed COMMIT or ROLLBACK is noted, not thrown, so the remaining connections are still
      // ended; the current connection is ended last.
      note("Photos library database of %@: %@ failed: %@", photoLibraryPath,
           commit ? "COMMIT" : "ROLLBACK", error.what());
    }
  };
  for (std::unique_ptr<SQLite::Database>& database : doneConnections) {
    end(database);
  }
  end(dbConnection);
}

void PhotosDBCleaner::finishDatabases() {
  if (dbConnection) {
    doneConnections.push_back(std::move(dbConnection));
  }
  for (const std::unique_ptr<SQLite::Database>& database : doneConnections) {
    // Here a failing COMMIT throws, before the guard forgets the connections and before the list
    // is cleared.
    if (sqlite3_get_autocommit(database->getHandle()) == 0) {
      database->exec("COMMIT");
    }
  }
  guard.forgetConnections();
  doneConnections.clear();
}

void PhotosDBCleaner::holdLibrary() {
  // Every refusal is logged and thrown as SQLITE_CANTOPEN, which prepareClean turns into its
  // error.
  const auto refuse = [this](const std::string& reason) {
    QLog("Photos library %@ is not repaired: %@", photoLibraryPath, reason);
    throw SQLite::Exception(reason, SQLITE_CANTOPEN);
  };
  if (const auto path = checkLibraryPath(photoLibraryPath); !path) {
    refuse(path.error());
  }
  auto folder =
      platform::Platform::current().fileSystem->openFolder(URL::fileURL(photoLibraryPath));
  if (!folder) {
    refuse("the library cannot be opened as a folder: " + folder.error().message());
  }
  const auto checked = checkLibraryFolder(folder->get(), requiredOwner);
  if (!checked) {
    refuse(checked.error());
  }
  // The folder is kept only once it has passed checkLibraryFolder. libraryOwner becomes the
  // folder's owner, so the database checks below judge against it through the held descriptor.
  libraryFolder = std::move(*folder);
  libraryIdentity = checked->identity;
  libraryOwner = checked->owner;
  if (const std::optional<std::string> others = othersMayChangeLibrary()) {
    refuse(*others + "; its databases are left as they were");
  }
}

void PhotosDBCleaner::beforeStart() {
  // With the start action, the owner's Photos processes are force-quit and the private state file
  // is removed. In every case, processes holding the library or its database files are then
  // killed.
  if (requireAdditionActionOnCleaningStart) {
    const std::string command = "pkill -9 " + photosAppName;
    const platform::SignalOutcome outcome =
        platform::Platform::current().photosApplication->forceQuit(libraryOwner);
    QLog("%@ (processes of uid %@): killed [%@]", command, libraryOwner,
         joinedPids(outcome.signalled));
    logUnsignalled(command, outcome, libraryOwner);
    removePrivateStateFile();
  }
  releaseLibrary();
}

void PhotosDBCleaner::removePrivateStateFile() const {
  // A refusal or a failed removal is only logged; the repair goes on either way.
  if (const auto inside = checkInsideLibrary(photoLibraryPath, kPrivateStateFile); !inside) {
    QLog("error on removing appPrivateData.plist " + inside.error());
    return;
  }
  const URL file = URL::fileURL(photoLibraryPath + std::string(kPrivateStateFile));
  if (const std::error_code error = platform::Platform::current().fileSystem->removeItem(file)) {
    QLog("error on removing appPrivateData.plist " + textForm(error));
  }
}

// Kills the processes that use the library package itself or its database files, as "fuser"
// followed by "kill -9" would, but from the process table: no shell ever sees the library's
// name, and only the owner's own processes are touched. A process that holds some other file
// of the library (a photo open in an editor) is not in the repair's way and is left alone.
void PhotosDBCleaner::releaseLibrary() const {
  const platform::Processes& processes = *platform::Platform::current().processes;
  // The library's own identity is included, so a process that has the package open as a folder
  // counts as a holder.
  std::vector<platform::FileIdentity> used{libraryIdentity};
  for (const std::string_view database : databaseFiles()) {
    // SQLite's own companions of a database: its journal, write-ahead log and shared memory.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      const std::string file = std::string(database) + suffix;
      // A companion file that does not exist adds nothing.
      if (const std::optional<platform::FileIdentity> identity =
              identityBelow(libraryFolder.get(), file)) {
        used.push_back(*identity);
      }
    }
  }
  const std::vector<platform::HeldProcess> holders = processes.holding(used);
  std::vector<platform::ProcessId> holderPids;
  for (const platform::HeldProcess& holder : holders) {
    holderPids.push_back(holder.info.pid);
  }
  QLog("%@: [%@]", "fuser '" + photoLibraryPath + "'", joinedPids(holderPids));
  if (holders.empty()) {
    return;
  }
  const platform::SignalOutcome outcome =
      platform::signalProcessesOf(processes, libraryOwner, holders, SIGKILL);
  if (!outcome.signalled.empty()) {
    QLog("%@", "kill -9 " + joinedPids(outcome.signalled));
  }
  logUnsignalled("kill -9", outcome, libraryOwner);
}

std::optional<std::string> PhotosDBCleaner::othersMayChangeLibrary() const {
  for (const std::string_view database : databaseFiles()) {
    // For "/database/photos.db" this gives "/database". A name with no slash gives npos, and
    // substr then keeps the whole name.
    const std::string_view folder = database.substr(0, database.rfind('/'));
    if (const auto checked = checkOnlyOwnerMayChange(libraryFolder.get(), folder, libraryOwner);
        !checked) {
      return checked.error();
    }
    // An absent database file is skipped; an existing one must pass checkedDatabaseFile. The first
    // refusal is returned.
    if (!identityBelow(libraryFolder.get(), database)) {
      continue;
    }
    if (const auto file = checkedDatabaseFile(libraryFolder.get(), database, libraryOwner); !file) {
      return "its file " + std::string(database) + ": " + file.error();
    }
  }
  return std::nullopt;
}

void PhotosDBCleaner::holdOwnLibrary(const platform::FileIdentity& identity) {
  // Inside the library (the program's root), the library is "/".
  const std::string reach = libraryReach.empty() ? "/" : libraryReach;
  // The library must be reached as it is now and have the identity the daemon held. O_NOFOLLOW
  // makes a link as the last component fail the open.
  platform::UniqueFd folder(::open(reach.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const auto checked = folder ? checkLibraryFolder(folder.get(), libraryOwner)
                              : std::unexpected{std::string("the library cannot be opened as its "
                                                            "owner: ") +
                                                std::strerror(errno)};
  // libraryOwner is passed as the required owner, so a folder with a different owner is refused as
  // well.
  if (!checked || checked->identity != identity) {
    const std::string reason =
        checked ? "the library changed before its databases were opened" : checked.error();
    note("Photos library %@ is not repaired: %@", photoLibraryPath, reason);
    throw SQLite::Exception(reason, SQLITE_CANTOPEN);
  }
  // The new descriptor replaces the held one, so every later check and open below the library
  // starts from it.
  libraryFolder = std::move(folder);
  libraryIdentity = checked->identity;
  // Judged again on what the owner holds: a journal renamed into a folder others may write, the
  // moment SQLite opens the database by its path, would be rolled back with the owner's rights.
  if (const std::optional<std::string> others = othersMayChangeLibrary()) {
    note("Photos library %@ is not repaired: %@; its databases are left as they were",
         photoLibraryPath, *others);
    throw SQLite::Exception(*others, SQLITE_CANTOPEN);
  }
}

void PhotosDBCleaner::openDatabase(std::string_view relativePath) {
  // The previous connection moves to doneConnections with its transaction still open, so all
  // databases are committed or rolled back together.
  if (dbConnection) {
    doneConnections.push_back(std::move(dbConnection));
  }
  // With an empty libraryReach, the path is the relative path itself, such as
  // "/database/photos.db".
  const std::string path = libraryReach + std::string(relativePath);
  const std::expected<platform::FileIdentity, std::string> checked =
      checkedDatabaseFile(libraryFolder.get(), relativePath, libraryOwner);
  if (!checked) {
    note("Photos library database %@ is not opened: %@", path, checked.error());
    throw SQLite::Exception(checked.error(), SQLITE_CANTOPEN);
  }
  // SQLite writes into a journal or write-ahead log it finds beside the database: each must be
  // the owner's own file, not a link to someone else's.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string companion = std::string(relativePath) + suffix;
    if (!identityBelow(libraryFolder.get(), companion)) {
      continue;
    }
    if (const auto own = checkedDatabaseFile(libraryFolder.get(), companion, libraryOwner); !own) {
      const std::string reason = "its file " + companion + ": " + own.error();
      note("Photos library database %@ is not opened: %@", path, reason);
      throw SQLite::Exception(reason, SQLITE_CANTOPEN);
    }
  }
  // SQLite opens by path, refusing a link anywhere on it: the path must lead to the file below
  // the library held, before the open and after it.
  if (identityAtPath(path) != *checked) {
    note("Photos library database %@ is not opened: its path leads elsewhere", path);
    throw SQLite::Exception("the database's path leads elsewhere", SQLITE_CANTOPEN);
  }
  auto database =
      std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_NOFOLLOW);
  // Judged again after the open, both from the held library and by path. A file swapped in between
  // the checks and the open would show a different identity.
  const std::expected<platform::FileIdentity, std::string> opened =
      checkedDatabaseFile(libraryFolder.get(), relativePath, libraryOwner);
  if (!opened || *opened != *checked || identityAtPath(path) != *checked) {
    note("Photos library database %@ is not opened: it changed while it was opened", path);
    throw SQLite::Exception("the database changed while it was opened", SQLITE_CANTOPEN);
  }
  dbConnection = std::move(database);
  // The guard is told which tables this database may edit before BEGIN, so the whole repair runs
  // uncommitted inside that transaction.
  guard.guard(*dbConnection, editedTables(relativePath));
  dbConnection->exec("BEGIN");
}

void PhotosDBCleaner::cleanIsFinished() {
  // Only with the finish action; a failed reopen is logged, not returned.
  if (!requireAdditionActionOnCleaningFinish) {
    return;
  }
  const std::string command = "open -a " + photosAppName;
  QLog("%@", command);
  if (const std::error_code error =
          platform::Platform::current().photosApplication->reopen(libraryOwner)) {
    QLog("%@ failed: %@", command, error.message());
  }
}

void PhotosDBCleaner::registerStubFunction(std::string_view name, int argumentCount) {
  // Without a connection nothing is registered, and guard.allowFunction is not called either.
  if (!dbConnection) {
    return;
  }
  const std::string functionName(name);
  // Innocuous: the library's triggers may call it with the schema untrusted.
  sqlite3_create_function_v2(dbConnection->getHandle(), functionName.c_str(), argumentCount,
                             SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             &returnZero, nullptr, nullptr, nullptr);
  guard.allowFunction(name);
}

std::vector<std::string> PhotosDBCleaner::relativeMasterPaths() const {
  constexpr std::string_view kMasters = "/Masters/";
  constexpr std::string_view kEncodedBlank = "%20";
  std::vector<std::string> paths;
  for (const std::string& removed : duplicatesPaths) {
    // Takes what follows the first "/Masters/" of each removed path and turns each "%20" into a
    // blank: ".../Masters/a/My%20Pic.jpg" gives "a/My Pic.jpg". Paths without "/Masters/" are left
    // out, and other escapes stay as they are.
    const std::size_t found = removed.find(kMasters);
    if (found == std::string::npos) {
      continue;
    }
    const std::string_view rest = std::string_view(removed).substr(found + kMasters.size());
    std::string relative;
    for (std::size_t index = 0; index < rest.size();) {
      if (rest.substr(index).starts_with(kEncodedBlank)) {
        relative += ' ';
        index += kEncodedBlank.size();
      } else {
        relative += rest[index++];
      }
    }
    paths.push_back(std::move(relative));
  }
  return paths;
}

std::vector<std::string>
PhotosDBCleaner::pathsInsideLibrary(const std::vector<std::string>& suffixes) const {
  std::vector<std::string> paths;
  for (const std::string& suffix : suffixes) {
    // A refused suffix is logged and dropped rather than failing the whole list, so the result can
    // be shorter than the answer's files.
    if (const auto inside = checkInsideLibrary(photoLibraryPath, suffix); !inside) {
      QLog("Photos library file %@ is not removed: %@", photoLibraryPath + suffix, inside.error());
    } else {
      paths.push_back(photoLibraryPath + suffix);
    }
  }
  return paths;
}

} // namespace lmr::photos
