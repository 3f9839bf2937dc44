#include "photos/RepairGuard.h"

#include "platform/Clock.h"
#include "platform/Platform.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace lmr::photos {

namespace {

// SQLite runs this many steps of a statement between two looks at the bounds.
constexpr int kStepsBetweenChecks = 1000;
// Each connection's page cache, and that of its temporary tables (negative: KiB); sorts and
// temporary tables spill to files past it.
constexpr int kCacheKiB = 8192;
// The largest text or blob a statement may make or read: paths and identifiers are far smaller.
constexpr int kLargestValue = 1 << 20;

// SQLite's names are compared without case.
std::string folded(std::string_view name) {
  std::string text(name);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
  return text;
}

std::string withoutCase(const char* text) {
  return text == nullptr ? std::string() : folded(text);
}

std::chrono::steady_clock::time_point now() {
  return platform::Platform::current().clock->uptime();
}

std::string bytesText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB"
                           : std::to_string(bytes) + " bytes";
}

// The table's kind in the schema: "table", "view" or "virtual table"; none when there is no such
// table (the statement that needs it fails then, like any other).
std::optional<std::string> tableKind(SQLite::Database& database, std::string_view table) {
  SQLite::Statement statement(database,
                              "SELECT type, sql FROM main.sqlite_schema "
                              "WHERE name = ? COLLATE NOCASE AND type IN ('table', 'view')");
  statement.bind(1, std::string(table));
  if (!statement.executeStep()) {
    return std::nullopt;
  }
  const std::string type = statement.getColumn(0).getString();
  // SQLite keeps a virtual table's statement as "CREATE VIRTUAL TABLE ...".
  if (type == "table" && folded(statement.getColumn(1).getString()).starts_with("create virtual")) {
    return "virtual table";
  }
  return type;
}

} // namespace

void RepairGuard::guard(SQLite::Database& database,
                        std::span<const std::string_view> editedTables) {
  sqlite3* const handle = database.getHandle();
  if (!deadline_) {
    deadline_ = now() + limits_.time;
  }
  sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, kLargestValue);
  sqlite3_progress_handler(handle, kStepsBetweenChecks, &RepairGuard::onProgress, this);
  sqlite3_set_authorizer(handle, &RepairGuard::authorize, this);
  connections_.push_back(handle);
  for (const std::string_view table : editedTables) {
    editedTables_.push_back(folded(table));
  }
  // The schema is read here for the first time: its size is bounded like any statement.
  // Temporary data stays in memory, within the bound: inside the library every folder SQLite
  // would create a temporary file in is the owner's.
  const std::string cache = std::to_string(-kCacheKiB);
  database.exec("PRAGMA main.cache_size = " + cache + "; PRAGMA temp.cache_size = " + cache +
                "; PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 0");
  for (const std::string_view table : editedTables) {
    if (const std::optional<std::string> kind = tableKind(database, table);
        kind && *kind != "table") {
      stopped_ = std::string(table) + " is a " + *kind + ", not a table";
      throw SQLite::Exception(*stopped_, SQLITE_CANTOPEN);
    }
  }
}

void RepairGuard::restartClock() {
  deadline_ = now() + limits_.time;
}

void RepairGuard::allowFunction(std::string_view name) {
  functions_.insert(folded(name));
}

void RepairGuard::hold(std::size_t bytes) {
  heldBytes_ += bytes;
  if (overBounds()) {
    throw SQLite::Exception(*stopped_, SQLITE_NOMEM);
  }
}

int RepairGuard::onProgress(void* guard) {
  return static_cast<RepairGuard*>(guard)->overBounds() ? 1 : 0;
}

bool RepairGuard::overBounds() {
  if (stopped_) {
    return true;
  }
  if (deadline_ && now() >= *deadline_) {
    stopped_ = "it ran longer than " + std::to_string(limits_.time.count()) + " ms";
  } else if (heldBytes_ + sqliteMemory() > limits_.memoryBytes) {
    stopped_ = "it needed more than " + bytesText(limits_.memoryBytes) + " of memory";
  }
  return stopped_.has_value();
}

std::size_t RepairGuard::sqliteMemory() const {
  std::size_t total = 0;
  for (sqlite3* const handle : connections_) {
    for (const int kind :
         {SQLITE_DBSTATUS_CACHE_USED, SQLITE_DBSTATUS_SCHEMA_USED, SQLITE_DBSTATUS_STMT_USED}) {
      int current = 0;
      int highest = 0;
      if (sqlite3_db_status(handle, kind, &current, &highest, 0) == SQLITE_OK && current > 0) {
        total += static_cast<std::size_t>(current);
      }
    }
  }
  return total;
}

bool RepairGuard::isEdited(std::string_view table) const {
  return std::find(editedTables_.begin(), editedTables_.end(), table) != editedTables_.end();
}

// The repair's own statements may do anything; what a trigger of the library makes them do is
// limited to reading the row at hand and calling the repair's stub functions.
int RepairGuard::authorize(void* guard, int action, const char* third, const char* fourth,
                           const char* /*database*/, const char* triggerOrView) {
  auto& self = *static_cast<RepairGuard*>(guard);
  if (triggerOrView == nullptr) {
    return SQLITE_OK;
  }
  switch (action) {
  case SQLITE_SELECT:
    return SQLITE_OK;
  case SQLITE_READ:
    if (self.isEdited(withoutCase(third))) {
      return SQLITE_OK;
    }
    break;
  case SQLITE_FUNCTION:
    if (self.functions_.contains(withoutCase(fourth))) {
      return SQLITE_OK;
    }
    break;
  default:
    break;
  }
  if (!self.stopped_) {
    self.stopped_ = "its trigger " + std::string(triggerOrView) +
                    " does more than call Photos' own functions (action " + std::to_string(action) +
                    (third != nullptr ? std::string(" on ") + third : std::string()) +
                    (fourth != nullptr ? std::string(" ") + fourth : std::string()) + ")";
  }
  return SQLITE_DENY;
}

} // namespace lmr::photos
