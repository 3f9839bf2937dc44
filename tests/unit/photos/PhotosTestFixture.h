#pragma once

#include "platform/Platform.h"
#include "support/FakeDelay.h"
#include "support/FakePhotosApplication.h"
#include "support/FakeProcesses.h"
#include "support/SandboxTest.h"
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lmr::test {

// A Photos library in a sandbox root (see SandboxTest), with its databases built by the test,
// and every seam the repair touches replaced by a fake: nothing is started, signalled or waited
// for.
class PhotosTest : public SandboxTest {
public:
  // Creates the database file at `file` (absolute) and runs `sql` on it.
  static void createDatabase(const std::string& file, const std::string& sql);
  // The first column of every row of `sql`, as text ("NULL" for NULL).
  static std::vector<std::string> column(const std::string& file, const std::string& sql);
  static std::int64_t count(const std::string& file, const std::string& table);

  // "CREATE TRIGGER ... AFTER DELETE ON <table> ..." calling `function` with `arguments`
  // arguments, as the library's own triggers call Photos.
  static std::string trigger(const std::string& table, const std::string& function, int arguments);

protected:
  static constexpr const char* kLibrary = "Users/alice/Pictures/Photos Library.photoslibrary";

  PhotosTest();

  // Absolute path of a path relative to the temporary folder.
  std::string path(const std::string& relative) const { return root_.path(relative); }
  // Absolute path of the library `library` (relative to the temporary folder).
  std::string libraryPath(const std::string& library = kLibrary) const { return path(library); }

  const uid_t owner_ = ::geteuid();
  // The sandbox, by the name these tests know it by.
  const SandboxRoot& root_ = sandbox_;
  std::shared_ptr<FakeProcesses> processes_ = std::make_shared<FakeProcesses>();
  std::shared_ptr<FakePhotosApplication> photos_ = std::make_shared<FakePhotosApplication>();
  std::shared_ptr<FakeDelay> delay_ = std::make_shared<FakeDelay>();
};

// Runs the test from the working directory `path` (the daemon runs from "/").
class ScopedWorkingDirectory {
public:
  explicit ScopedWorkingDirectory(const std::string& path);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
  std::string saved_;
};

} // namespace lmr::test
