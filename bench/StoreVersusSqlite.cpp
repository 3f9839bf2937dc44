// Our store against plain SQLite on the same rows.
//
//   bench_store [runs]     (default: 9 runs)
//
// Stores one duplicates run (20,000 sets of three files) and one languages run (50,000 folder
// URLs over 100 languages) with LMRData, then reads the last run of each group back. The
// baseline inserts the same number of rows into the same tables with the SQLite C API: one
// prepared statement per table, one transaction. Both use the same schema, journal mode,
// synchronous setting, page cache and connection flags (no per-call locking), in a fresh file under
// $TMPDIR (or /tmp) for every run, and take turns going first. Prints each run's times and the
// median of the per-run ratios (ours / baseline); the target is at most 1.5. Exits 1 when it
// is missed. Also prints what our store's write-ahead log holds once the two runs are stored,
// and, for a loop of small purge runs (one cache folder each, as a client purging again and
// again stores them), the median time per run and the largest log one leaves.

#include "BenchSupport.h"
#include "models/LanguageNames.h"
#include "platform/FileSystemRoot.h"
#include "store/LMRData.h"
#include "store/StoreSchema.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using lmr::Date;

constexpr int kSets = 20'000;
constexpr int kFilesPerSet = 3;
constexpr int kLanguages = 100;
constexpr int kFoldersPerLanguage = 500;
constexpr double kTarget = 1.5;
constexpr int kSmallRuns = 2'000;

std::string filePath(int set, int copy) {
  return "/Users/bench/Documents/folder" + std::to_string(copy) + "/sub" +
         std::to_string(set % 97) + "/document-" + std::to_string(set) + ".pdf";
}

std::string folderPath(int app, std::string_view code) {
  return "/Applications/Application " + std::to_string(app) + ".app/Contents/Resources/" +
         std::string(code) + ".lproj";
}

lmr::ScanGroupRecord duplicatesRun() {
  lmr::ScanGroupRecord group;
  group.name = lmr::ScanGroupName::duplicates;
  group.user = "bench";
  group.created = Date{1'700'000'000};
  lmr::ScanSubGroupRecord subGroup;
  subGroup.name = lmr::IPCShared::ScanSubGroupName::duplicates;
  subGroup.userName = "bench";
  subGroup.path = "/Users/bench";
  for (int set = 0; set < kSets; ++set) {
    auto duplicate =
        std::make_shared<lmr::ModelDuplicate>("document-" + std::to_string(set) + ".pdf");
    duplicate->size = 1000 + static_cast<std::uint64_t>(set);
    for (int copy = 0; copy < kFilesPerSet; ++copy) {
      duplicate->dups.push_back(
          std::make_shared<lmr::ModelFile>(filePath(set, copy), duplicate->size,
                                           Date{1'600'000'000.0 + set}, lmr::FileType::documents));
    }
    subGroup.foundDups.push_back(std::move(duplicate));
  }
  group.subgroups.push_back(std::move(subGroup));
  return group;
}

lmr::ScanGroupRecord languagesRun() {
  lmr::ScanGroupRecord group;
  group.name = lmr::ScanGroupName::system;
  group.user = "bench";
  group.created = Date{1'700'000'001};
  lmr::ScanSubGroupRecord subGroup;
  subGroup.name = lmr::IPCShared::ScanSubGroupName::i18nApps;
  subGroup.userName = "bench";
  const auto& table = lmr::languageNameTable();
  for (int index = 0; index < kLanguages; ++index) {
    auto language = std::make_shared<lmr::Language>(table[static_cast<std::size_t>(index)].first);
    language->size = 4096;
    for (int app = 0; app < kFoldersPerLanguage; ++app) {
      language->urls.push_back(lmr::URL::fileURL(folderPath(app, language->name), true));
    }
    subGroup.foundLangs.insert(std::move(language));
  }
  group.subgroups.push_back(std::move(subGroup));
  return group;
}

double seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

double logMib(const lmr::LMRData& store) {
  std::error_code error;
  const auto bytes = std::filesystem::file_size(store.storeURL()->path() + "-wal", error);
  return error ? 0 : static_cast<double>(bytes) / (1 << 20);
}

// Stores both runs and reads them back; gives the time and checks what came back. The log's size
// once they are stored goes to `logAfter`.
double timeOurStore(const std::string& root, const lmr::ScanGroupRecord& duplicates,
                    const lmr::ScanGroupRecord& languages, double& logAfter) {
  lmr::platform::FileSystemRoot::setForTesting(root);
  lmr::LMRData store;
  const auto start = Clock::now();
  store.store(duplicates);
  store.store(languages);
  const auto lastDuplicates = store.loadLastScanGroup("Duplicates");
  const auto lastLanguages = store.loadLastScanGroup("System");
  const auto elapsed = Clock::now() - start;
  logAfter = logMib(store);
  std::size_t files = 0;
  for (const auto& set : lastDuplicates->scanSubGroups.at(0).duplicates) {
    files += set.dups.size();
  }
  std::size_t folders = 0;
  for (const auto& language : lastLanguages->scanSubGroups.at(0).languages) {
    folders += language.urls.size();
  }
  if (files != kSets * kFilesPerSet || folders != kLanguages * kFoldersPerLanguage) {
    std::fprintf(stderr, "read back %zu files and %zu folders\n", files, folders);
    std::exit(2);
  }
  return seconds(elapsed);
}

// Stores kSmallRuns purge runs of one cache folder each, one after another; prints the median
// time per run and the largest write-ahead log left after one.
void smallRunsLoop(const std::string& root) {
  lmr::platform::FileSystemRoot::setForTesting(root);
  lmr::LMRData store;
  std::vector<double> micros;
  double largestLog = 0;
  for (int run = 0; run < kSmallRuns; ++run) {
    lmr::ScanGroupRecord group;
    group.name = lmr::ScanGroupName::system;
    group.user = "bench";
    group.created = Date{1'700'000'000.0 + run};
    lmr::ScanSubGroupRecord subGroup;
    subGroup.name = lmr::IPCShared::ScanSubGroupName::userCache;
    subGroup.userName = "bench";
    subGroup.found = {{"/Users/bench/Library/Caches/com.example.app-" + std::to_string(run), 4096}};
    group.subgroups.push_back(std::move(subGroup));
    const auto start = Clock::now();
    store.store(group, false, true);
    micros.push_back(seconds(Clock::now() - start) * 1e6);
    largestLog = std::max(largestLog, logMib(store));
  }
  std::printf("%d small purge runs: median %.0f us each, largest write-ahead log after one "
              "%.2f MiB\n",
              kSmallRuns, lmr::bench::median(micros), largestLog);
}

void check(int result, sqlite3* database) {
  if (result != SQLITE_OK && result != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(database));
    std::exit(2);
  }
}

struct Insert {
  sqlite3_stmt* statement = nullptr;
  sqlite3* database = nullptr;
  Insert(sqlite3* db, const char* sql) : database(db) {
    check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
  }
  ~Insert() { sqlite3_finalize(statement); }
  sqlite3_int64 run() {
    check(sqlite3_step(statement), database);
    sqlite3_reset(statement);
    return sqlite3_last_insert_rowid(database);
  }
};

// The same rows through the C API, from the same records.
double timeBaseline(const std::string& path, const lmr::ScanGroupRecord& duplicates,
                    const lmr::ScanGroupRecord& languages) {
  {
    SQLite::Database schema(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    schema.exec("PRAGMA journal_mode = WAL");
    lmr::store::StoreSchema::migrate(schema);
  }
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
        db);
  check(sqlite3_exec(db,
                     "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; "
                     "PRAGMA cache_size = -16384",
                     nullptr, nullptr, nullptr),
        db);
  const auto start = Clock::now();
  {
    Insert group(db, "INSERT INTO MOScanGroup (created, isPurge, name, size, userName) "
                     "VALUES (?, 0, ?, ?, ?)");
    Insert subGroup(db, "INSERT INTO MOScanSubGroup (name, path, size, userName, scanGroup) "
                        "VALUES (?, ?, ?, ?, ?)");
    Insert set(db, "INSERT INTO MODuplicates (name, size, subGroupId) VALUES (?, ?, ?)");
    Insert file(db, "INSERT INTO MODupsDetails (lastopen, path, size, parentInfo) "
                    "VALUES (?, ?, ?, ?)");
    Insert language(db, "INSERT INTO MOLanguage (fullName, name, size, subgroup) "
                        "VALUES (?, ?, ?, ?)");
    Insert folder(db, "INSERT INTO MOLanguageURL (path, lang) VALUES (?, ?)");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (const lmr::ScanGroupRecord* run : {&duplicates, &languages}) {
      const std::string name(lmr::rawValue(run->name));
      sqlite3_bind_double(group.statement, 1, run->created.timeIntervalSince1970);
      sqlite3_bind_text(group.statement, 2, name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(group.statement, 3, 0);
      sqlite3_bind_text(group.statement, 4, run->user.c_str(), -1, SQLITE_STATIC);
      const auto groupID = group.run();
      const lmr::ScanSubGroupRecord& record = run->subgroups.front();
      const std::string subName(lmr::rawValue(record.name));
      sqlite3_bind_text(subGroup.statement, 1, subName.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(subGroup.statement, 2, record.path.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(subGroup.statement, 3, 0);
      sqlite3_bind_text(subGroup.statement, 4, record.userName.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(subGroup.statement, 5, groupID);
      const auto subGroupID = subGroup.run();
      for (const auto& duplicate : record.foundDups) {
        sqlite3_bind_text(set.statement, 1, duplicate->name.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(set.statement, 2, static_cast<sqlite3_int64>(duplicate->size));
        sqlite3_bind_int64(set.statement, 3, subGroupID);
        const auto setID = set.run();
        for (const auto& each : duplicate->dups) {
          sqlite3_bind_double(file.statement, 1, each->lastOpen.timeIntervalSince1970);
          sqlite3_bind_text(file.statement, 2, each->fileURL.path().c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int64(file.statement, 3, static_cast<sqlite3_int64>(each->fileSize));
          sqlite3_bind_int64(file.statement, 4, setID);
          file.run();
        }
      }
      for (const auto& each : record.foundLangs) {
        sqlite3_bind_text(language.statement, 1, each->fullName.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(language.statement, 2, each->name.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(language.statement, 3, static_cast<sqlite3_int64>(each->size));
        sqlite3_bind_int64(language.statement, 4, subGroupID);
        const auto languageID = language.run();
        for (const auto& url : each->urls) {
          sqlite3_bind_text(folder.statement, 1, url.path().c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int64(folder.statement, 2, languageID);
          folder.run();
        }
      }
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
  const auto elapsed = Clock::now() - start;
  sqlite3_close(db);
  return seconds(elapsed);
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::string folder = lmr::bench::makeTemporaryFolder("lmr-bench", 1);
  const auto duplicates = duplicatesRun();
  const auto languages = languagesRun();
  std::printf("rows per run: %d sets + %d files, %d languages + %d folders\n", kSets,
              kSets * kFilesPerSet, kLanguages, kLanguages * kFoldersPerLanguage);
  std::vector<double> ratios;
  double largestLog = 0;
  for (int run = 0; run < runs; ++run) {
    const std::string ours = folder + "/ours" + std::to_string(run);
    const std::string plain = folder + "/plain" + std::to_string(run) + ".sqlite";
    // Alternate which goes first, so that neither always finds the caches warmed by the other.
    double ourTime = 0;
    double plainTime = 0;
    double logAfter = 0;
    if (run % 2 == 0) {
      ourTime = timeOurStore(ours, duplicates, languages, logAfter);
      plainTime = timeBaseline(plain, duplicates, languages);
    } else {
      plainTime = timeBaseline(plain, duplicates, languages);
      ourTime = timeOurStore(ours, duplicates, languages, logAfter);
    }
    largestLog = std::max(largestLog, logAfter);
    ratios.push_back(ourTime / plainTime);
    std::printf("run %d: store + read back %.3f s, plain inserts %.3f s, ratio %.2f\n", run + 1,
                ourTime, plainTime, ratios.back());
  }
  std::printf("our write-ahead log once both runs are stored: at most %.2f MiB\n", largestLog);
  smallRunsLoop(folder + "/small");
  std::filesystem::remove_all(folder);
  const double median = lmr::bench::median(ratios);
  std::printf("median ratio (ours / plain SQLite): %.2f, target <= %.1f: %s\n", median, kTarget,
              median <= kTarget ? "met" : "missed");
  return median <= kTarget ? 0 : 1;
}
