#include "store/StoreFile.h"

#include "foundation/QLog.h"
#include "platform/MissingFolders.h"
#include "platform/UniqueFd.h"
#include "store/StoreFailures.h"
#include "store/StoreSchema.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace lmr::store {

namespace {

constexpr int busyTimeoutMilliseconds = 5000;
// The connection is used by one queue at a time, so SQLite need not lock around every call.
const int openFlags = SQLite::OPEN_READWRITE | SQLite::OPEN_NOFOLLOW | SQLite::OPEN_NOMUTEX;
// A large run touches a few thousand pages of several tables and indexes at once; a cache that
// holds them keeps them from being written and read again within one transaction.
constexpr const char* cacheSize = "PRAGMA cache_size = -16384";
// The most the write-ahead log keeps on disk once a commit is over.
constexpr sqlite3_int64 logSizeLimit = 4 << 20;
// The store shares its folder with the socket every user connects to.
constexpr mode_t folderMode = 0755;
constexpr mode_t fileMode = 0600;
// The first bytes of every SQLite database file, its terminating NUL included.
constexpr std::string_view sqliteHeader{"SQLite format 3", 16};

std::string errnoText(int error) {
  return std::generic_category().message(error);
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// The folder must be a folder (not a link to one), owned by root when we are root, and
// writable by its owner only: whoever can write in it could replace the store.
std::expected<void, std::string> secureFolder(const std::string& path) {
  const platform::UniqueFd folder(
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    return std::unexpected{path + ": " + errnoText(errno)};
  }
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0) {
    return std::unexpected{path + ": " + errnoText(errno)};
  }
  if (::geteuid() == 0 && status.st_uid != 0) {
    if (::fchown(folder.get(), 0, 0) != 0) {
      return std::unexpected{path + ": " + errnoText(errno)};
    }
    QLog("Store folder %@ was owned by uid %@; gave it to root", path,
         static_cast<long long>(status.st_uid));
  }
  if ((status.st_mode & 022) != 0) {
    if (::fchmod(folder.get(), status.st_mode & 07755) != 0) {
      return std::unexpected{path + ": " + errnoText(errno)};
    }
    QLog("Store folder %@ was writable by others; made it writable by its owner only", path);
  }
  return {};
}

// Puts a regular file of mode 0600 at `path` unless one is there, and brings an existing one to
// that mode and to root. Gives why the thing at `path` can never be a store; throws
// std::system_error when the file cannot be opened at all.
std::expected<void, std::string> prepareFile(const std::string& path) {
  const platform::UniqueFd file(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, fileMode));
  if (file.get() < 0) {
    const int error = errno;
    if (error == ELOOP) {
      return std::unexpected{std::string("a symbolic link is in its place")};
    }
    if (error == EISDIR) {
      return std::unexpected{std::string("a folder is in its place")};
    }
    throw std::system_error(error, std::generic_category(), path);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected{std::string("it is not a regular file")};
  }
  // Checked before SQLite opens the file, so that a journal beside it stays as it is.
  if (status.st_size > 0) {
    char header[sqliteHeader.size()] = {};
    if (::pread(file.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::string_view(header, sizeof header) != sqliteHeader) {
      return std::unexpected{std::string("it is not an SQLite database")};
    }
  }
  if (::geteuid() == 0 && status.st_uid != 0 && ::fchown(file.get(), 0, 0) != 0) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  if ((status.st_mode & 07777) != fileMode && ::fchmod(file.get(), fileMode) != 0) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  return {};
}

// Why the database cannot be read (not an SQLite file, or damaged), or nothing when it can.
std::expected<void, std::string> checkReadable(SQLite::Database& database) {
  try {
    SQLite::Statement check(database, "PRAGMA quick_check");
    while (check.executeStep()) {
      const std::string result = check.getColumn(0).getString();
      if (result != "ok") {
        return std::unexpected{"damaged: " + result};
      }
    }
    return {};
  } catch (const SQLite::Exception& error) {
    const int code = error.getErrorCode() & 0xff;
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
      return std::unexpected{std::string(error.what())};
    }
    throw;
  }
}

void configure(SQLite::Database& database) {
  SQLite::Statement journal(database, "PRAGMA journal_mode = WAL");
  const std::string mode = journal.executeStep() ? journal.getColumn(0).getString() : "";
  if (mode != "wal") {
    throw std::runtime_error("the store cannot use write-ahead logging (journal mode \"" + mode +
                             "\")");
  }
  database.exec("PRAGMA synchronous = NORMAL");
  database.exec("PRAGMA foreign_keys = ON");
  database.exec(cacheSize);
  // The log is written back into the store at 1000 pages (a little under its size limit) and
  // then reused from its start, the first commit that reuses it cutting it to its limit or to
  // what that commit wrote, if more: a commit larger than the limit leaves it larger until
  // cutBackLog() empties it.
  database.exec("PRAGMA journal_size_limit = " + std::to_string(logSizeLimit));
}

std::string timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

// Renames the unreadable file, with its journal, out of the way; the shared-memory index is
// only a cache of the journal and goes.
void moveAside(const std::string& path, const std::string& reason) {
  const std::string base = path + ".unreadable-" + timestamp();
  std::string target = base;
  for (int number = 2; exists(target); ++number) {
    target = base + "-" + std::to_string(number);
  }
  if (::rename(path.c_str(), target.c_str()) != 0) {
    fail("Error migration store: cannot move the unreadable store " + path +
         " aside: " + errnoText(errno));
  }
  for (const char* suffix : {"-wal", "-journal"}) {
    const std::string companion = path + suffix;
    if (exists(companion) && ::rename(companion.c_str(), (target + suffix).c_str()) != 0) {
      fail("Error migration store: cannot move " + companion + " aside: " + errnoText(errno));
    }
  }
  ::unlink((path + "-shm").c_str());
  QLog("The store %@ is unreadable (%@); moved it to %@ and created a new store", path, reason,
       target);
}

} // namespace

std::unique_ptr<SQLite::Database> openStoreFile(const URL& storeURL) {
  const std::string folder = storeURL.deletingLastPathComponent().path();
  std::expected<void, std::string> folderReady = platform::makeMissingFolders(folder, folderMode);
  if (folderReady) {
    folderReady = secureFolder(folder);
  }
  if (!folderReady) {
    fail("Error create application support directory: " + folderReady.error());
  }
  const std::string path = storeURL.path();
  for (int attempt = 0;; ++attempt) {
    std::expected<void, std::string> usable;
    std::optional<std::string> failure;
    try {
      usable = prepareFile(path);
      if (usable) {
        auto database =
            std::make_unique<SQLite::Database>(path, openFlags, busyTimeoutMilliseconds);
        usable = checkReadable(*database);
        if (usable) {
          configure(*database);
          const int found = StoreSchema::migrate(*database);
          // A process that ended without closing the store (the daemon never closes it) leaves
          // its log as large as it grew: written back and emptied now, once the schema is there.
          database->exec("PRAGMA wal_checkpoint(TRUNCATE)");
          if (found == 0) {
            QLog("Created the store %@", path);
          } else if (found != StoreSchema::currentVersion) {
            QLog("Migrated the store %@ from version %@ to %@", path, found,
                 StoreSchema::currentVersion);
          }
          return database;
        }
      }
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (failure) {
      fail("Error migration store: " + *failure);
    }
    if (attempt > 0) {
      fail("Error migration store: the new store is unreadable too: " + usable.error());
    }
    moveAside(path, usable.error());
  }
}

void cutBackLog(SQLite::Database& database) {
  // The log as SQLite holds it open: no path is looked up again.
  sqlite3_file* log = nullptr;
  sqlite3_int64 bytes = 0;
  if (sqlite3_file_control(database.getHandle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) !=
          SQLITE_OK ||
      log == nullptr || log->pMethods == nullptr ||
      log->pMethods->xFileSize(log, &bytes) != SQLITE_OK || bytes <= logSizeLimit) {
    return;
  }
  // What was committed stays committed whether or not this can be done now (a reader of another
  // process holds the log); the next commit tries again.
  database.tryExec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::unique_ptr<SQLite::Database> openMemoryStore() {
  std::string failure;
  try {
    auto database = std::make_unique<SQLite::Database>(":memory:", openFlags | SQLite::OPEN_CREATE);
    database->exec("PRAGMA foreign_keys = ON");
    StoreSchema::migrate(*database);
    return database;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  fail("Error migration store: " + failure);
}

} // namespace lmr::store
