/*
 * Gives the Photos tests a sandboxed library whose repair seams are the shared fakes, plus helpers
 * that build SQLite databases, read them back and write delete triggers. The constructor installs
 * the fakes before anything under test runs. The static helpers each open their own connection and
 * close it on return, so they can be used between repair steps without holding the file open.
 * ScopedWorkingDirectory moves the process into a directory and restores the saved one when it
 * goes out of scope.
 */
#include "PhotosTestFixture.h"

#include "photos/RepairProgram.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <unistd.h>

#include <filesystem>

namespace lmr::test {

// The fakes are members, so they exist before this body runs; storing them in the process-wide
// platform makes every later lookup in the code under test reach them instead of real processes,
// Photos or waiting.
PhotosTest::PhotosTest() {
  auto& current = platform::Platform::current();
  current.processes = processes_;
  current.photosApplication = photos_;
  current.delay = delay_;
  photos::setRepairProgramForTesting(LMR_PHOTOS_REPAIR_PROGRAM);
  root_.makeDirectories(kLibrary);
}

// Parent directories are made first because opening with OPEN_CREATE makes the file but not a
// missing folder.
void PhotosTest::createDatabase(const std::string& file, const std::string& sql) {
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  SQLite::Database database(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  database.exec(sql);
}

// Only column 0 is read, and a NULL comes back as the text "NULL", so a NULL and the string "NULL"
// look the same here.
std::vector<std::string> PhotosTest::column(const std::string& file, const std::string& sql) {
  SQLite::Database database(file, SQLite::OPEN_READONLY);
  SQLite::Statement statement(database, sql);
  std::vector<std::string> values;
  while (statement.executeStep()) {
    values.push_back(statement.getColumn(0).isNull() ? "NULL" : statement.getColumn(0).getString());
  }
  return values;
}

std::int64_t PhotosTest::count(const std::string& file, const std::string& table) {
  SQLite::Database database(file, SQLite::OPEN_READONLY);
  return database.execAndGet("SELECT count(*) FROM " + table).getInt64();
}

// For example trigger("T", "f", 3) gives "CREATE TRIGGER T_f_3 AFTER DELETE ON T BEGIN SELECT
// f(old.rowid, 1, 2); END;"; any count below 2 gives just f(old.rowid). The count is part of the
// name, so one function can get triggers of several arities on a table.
std::string PhotosTest::trigger(const std::string& table, const std::string& function,
                                int arguments) {
  std::string call = function + "(old.rowid";
  for (int index = 1; index < arguments; ++index) {
    call += ", " + std::to_string(index);
  }
  call += ")";
  return "CREATE TRIGGER " + table + "_" + function + "_" + std::to_string(arguments) +
         " AFTER DELETE ON " + table + " BEGIN SELECT " + call + "; END;\n";
}

// The old directory is saved before the change so the destructor can return to it.
ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path)
    : saved_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(path);
}

// The error_code overload keeps the destructor from throwing when the saved directory can no
// longer be entered.
ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code error;
  std::filesystem::current_path(saved_, error);
}

} // namespace lmr::test
