// Root's Photos repair of a library of nobody's (uid 65534) whose owner made the paths the system's
// own files have once the library is the repair program's root FIFOs that no one writes:
// dev/urandom, etc/passwd and etc/userdb/65534.user. Prints how long root's repair took to answer
// and whether the library was repaired; a program that opens one of them is held until the daemon
// kills it (its bound and grace, 45 s).
//
//   bench_photos_held [tries]
#include "sanitizers/DuplicateSanitizerPhotos.h"

#include "../tests/support/PhotosLibrarySchema.h"
#include "photos/RepairProgram.h"

#include <SQLiteCpp/Database.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOwner = 65534;

// The library, owned by kOwner, with its master 26 and the owner's FIFOs; gives its path.
std::string makeHeldLibrary(const std::string& folder) {
  const std::string library = folder + "/Held.photoslibrary";
  fs::remove_all(library);
  fs::create_directories(library + "/database");
  {
    SQLite::Database database(library + "/database/photos.db",
                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    database.exec(lmr::test::currentLayoutTables +
                  "INSERT INTO RKMaster VALUES (26, '2018/p.jpg'), (7, 'keep.jpg');");
  }
  for (const char* fifo : {"dev/urandom", "etc/passwd", "etc/userdb/65534.user"}) {
    const fs::path path = fs::path(library) / fifo;
    fs::create_directories(path.parent_path());
    ::mkfifo(path.c_str(), 0644);
  }
  for (const auto& entry : fs::recursive_directory_iterator(library)) {
    (void)::lchown(entry.path().c_str(), kOwner, kOwner);
  }
  (void)::lchown(library.c_str(), kOwner, kOwner);
  return library;
}

long long masterRows(const std::string& library) {
  SQLite::Database database(library + "/database/photos.db", SQLite::OPEN_READONLY);
  return database.execAndGet("SELECT count(*) FROM RKMaster WHERE modelId = 26").getInt64();
}

} // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "bench_photos_held runs as root: the library is uid %u's\n", kOwner);
    return 2;
  }
  const int tries = argc > 1 ? std::atoi(argv[1]) : 3;
  lmr::photos::setRepairProgramForTesting(LMR_PHOTOS_REPAIR_PROGRAM);
  char folder[] = "/tmp/lmr-photos-held.XXXXXX";
  if (::mkdtemp(folder) == nullptr || ::chmod(folder, 0755) != 0) {
    return 1;
  }
  double slowest = 0;
  long long rowsLeft = 0;
  for (int attempt = 0; attempt < tries; ++attempt) {
    const std::string library = makeHeldLibrary(folder);
    const auto start = std::chrono::steady_clock::now();
    lmr::removeAdditionalInfoForPhotosIfNeeded({library + "/Masters/2018/p.jpg"}, false, false, 0,
                                               true, [] { return false; });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    slowest = std::max(slowest, took.count());
    const long long rows = masterRows(library);
    rowsLeft += rows;
    std::printf("root's repair of a library with FIFOs at dev/urandom, etc/passwd and "
                "etc/userdb: answered in %.2f s, rows of the removed master left: %lld\n",
                took.count(), rows);
  }
  fs::remove_all(folder);
  std::printf("slowest of %d: %.2f s\n", tries, slowest);
  return slowest <= 10 && rowsLeft == 0 ? 0 : 1;
}
