// The Photos repair of a real, large library: 4,000,000 rows in each of RKVersion,
// RKSceneInVersion, RKVersion_stringNote and RKImageProxyState (no index but the primary keys),
// owned by nobody (uid 65534) when run as root, and a trusted purge of one master. The repair must
// finish, not stop at its bound: prints how long it took and whether the master's rows went.
//
//   bench_photos_repair [rows]
#include "photos/PhotosNewDBCleaner.h"
#include "photos/RepairProgram.h"
#include "../tests/support/PhotosLibrarySchema.h"

#include <SQLiteCpp/Database.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  // With no argument each table gets four million rows; a count of 0 still yields one row, because
  // the recursive query below always emits x = 1 before testing x < 0.
  const long rows = argc > 1 ? std::atol(argv[1]) : 4'000'000;
  // As root the library is handed to uid 65534; otherwise it stays with the running user, so the
  // lchown calls below change nothing.
  const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
  lmr::photos::setRepairProgramForTesting(LMR_PHOTOS_REPAIR_PROGRAM);
  char folder[] = "/tmp/lmr-photos-bench.XXXXXX";
  // mkdtemp creates the folder with mode 0700; 0755 lets a library owner other than the creator
  // reach into it.
  if (::mkdtemp(folder) == nullptr || ::chmod(folder, 0755) != 0) {
    return 1;
  }
  const std::string library = std::string(folder) + "/Large.photoslibrary";
  fs::create_directories(library + "/database");
  {
    SQLite::Database database(library + "/database/photos.db",
                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The rollback journal is deleted at each commit, so no -wal or -shm files remain beside
    // photos.db.
    database.exec("PRAGMA journal_mode = DELETE;" + lmr::test::currentLayoutTables);
    database.exec(R"sql(
      INSERT INTO RKMaster VALUES (26, '2018/p.jpg');
      INSERT INTO RKMoment VALUES ('M26'), ('M0');
    )sql");
    const std::string count = std::to_string(rows);
    // Numbers x from 1 to rows, for example 1, 2, 3 when rows is 3.
    const std::string numbers =
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + count + ") ";
    // One transaction commits all the bulk inserts at once instead of once per statement.
    database.exec("BEGIN");
    // Only row 1 belongs to master 26 and moment M26; row 2, for example, gets master 1002 and
    // moment M2.
    database.exec("INSERT INTO RKVersion " + numbers +
                  "SELECT x, CASE WHEN x = 1 THEN 26 ELSE 1000 + x END, "
                  "CASE WHEN x = 1 THEN 'M26' ELSE 'M' || (x % 1000) END FROM n");
    for (const char* table : {"RKSceneInVersion", "RKVersion_stringNote", "RKImageProxyState"}) {
      database.exec(std::string("INSERT INTO ") + table + " " + numbers +
                    "SELECT CASE WHEN x = 1 THEN 26 ELSE 1000 + x END FROM n");
    }
    database.exec("COMMIT");
  }
  // Ownership is changed only after the database block has closed it; lchown failures are ignored.
  for (const auto& entry : fs::recursive_directory_iterator(library)) {
    (void)::lchown(entry.path().c_str(), owner, owner);
  }
  (void)::lchown(library.c_str(), owner, owner);

  // The measured time includes building the cleaner as well as the clean itself.
  const auto start = std::chrono::steady_clock::now();
  lmr::photos::PhotosNewDBCleaner cleaner(library, {library + "/Masters/2018/p.jpg"}, false, false,
                                          std::nullopt);
  const auto result = cleaner.startClean();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  SQLite::Database database(library + "/database/photos.db", SQLite::OPEN_READONLY);
  const auto left = [&](const char* table, const char* column) {
    return database
        .execAndGet(std::string("SELECT count(*) FROM ") + table + " WHERE " + column + " = 26")
        .getInt64();
  };
  // Each table names its link to master 26 with its own column; the sum is zero only when every
  // such row is gone.
  const long long masterRows = left("RKMaster", "modelId") + left("RKVersion", "masterId") +
                               left("RKSceneInVersion", "versionId") +
                               left("RKVersion_stringNote", "attachedToId") +
                               left("RKImageProxyState", "modelId");
  std::printf("Photos repair of a library of %ld rows in each of 4 tables, owned by uid %u:\n"
              "  %s in %.2f s; rows of the removed master left: %lld\n",
              rows, owner, result ? "repaired" : result.error().description().c_str(), seconds,
              masterRows);
  fs::remove_all(folder);
  return result && masterRows == 0 ? 0 : 1;
}
