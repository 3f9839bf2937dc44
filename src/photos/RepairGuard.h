#pragma once

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace lmr::photos {

// What one repair may spend, whatever its databases hold. The repair program spends it as the
// library's owner, so the time is generous: a real library of millions of rows is repaired
// within it; the daemon waits for the program a little longer, then ends it.
struct RepairLimits {
  // From the first database opened to the last statement.
  std::chrono::milliseconds time{30000};
  // SQLite's memory on the repair's connections (page caches, schemas, statements) and the rows
  // the repair keeps, together.
  std::size_t memoryBytes = std::size_t{48} << 20;
};

// A Photos library's databases are files their user wrote, read and edited by the repair program
// as that user: each is opened as a hostile file. Its connection loads no extension, lets its
// schema neither call functions that are not innocuous nor change itself (defensive), keeps its
// caches small, and is bounded in time and memory by a progress handler. A table the repair edits
// must be a plain table, and a trigger on one may do nothing but call the functions the repair
// registers (the library's own triggers only notify Photos). A database that breaks a rule is
// refused; a repair that reaches a bound is stopped. Either way the reason is kept, and the
// repair's transactions are rolled back.
class RepairGuard {
public:
  explicit RepairGuard(RepairLimits limits) : limits_(limits) {}
  RepairGuard(const RepairGuard&) = delete;
  RepairGuard& operator=(const RepairGuard&) = delete;

  // Guards a connection just opened and checks the tables it will edit. Throws SQLite::Exception
  // (SQLITE_CANTOPEN) when the database is refused.
  void guard(SQLite::Database& database, std::span<const std::string_view> editedTables);
  // Starts the time bound again, for a step of the repair that comes after a wait that is not its
  // own.
  void restartClock();
  // Drops every connection guarded: they are closed.
  void forgetConnections() { connections_.clear(); }
  // Lets the library's triggers call the function `name`.
  void allowFunction(std::string_view name);
  // Counts `bytes` more kept by the repair; throws SQLite::Exception (SQLITE_NOMEM) past the bound.
  void hold(std::size_t bytes);

  // Why the repair was stopped or its database refused; none while it may go on.
  const std::optional<std::string>& stopped() const { return stopped_; }

private:
  static int onProgress(void* guard);
  static int authorize(void* guard, int action, const char* third, const char* fourth,
                       const char* database, const char* triggerOrView);
  bool overBounds();
  std::size_t sqliteMemory() const;
  bool isEdited(std::string_view table) const;

  const RepairLimits limits_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::vector<sqlite3*> connections_;
  std::vector<std::string> editedTables_;
  std::set<std::string, std::less<>> functions_;
  std::size_t heldBytes_ = 0;
  std::optional<std::string> stopped_;
};

} // namespace lmr::photos
