#pragma once

#include "platform/Platform.h"
#include "support/FakeDelay.h"
#include "support/FakeFileSystem.h"
#include "support/FakePhotosApplication.h"
#include "support/FakeProcessIdentity.h"
#include "support/FakeProcesses.h"
#include "support/FakeSearchPaths.h"
#include "support/LogCapture.h"
#include "support/ScopedPlatform.h"
#include "support/ScopedRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lmr::test {

// A Photos library in a temporary folder, with its databases built by the test, and every
// seam the repair touches replaced by a fake: nothing is started, signalled or waited for.
// The log file lies inside the folder so that a test can capture it.
class PhotosTest : public testing::Test {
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

  std::unique_ptr<LogCapture> captureLog() const { return std::make_unique<LogCapture>(root_); }

  // Absolute path of a path relative to the temporary folder.
  std::string path(const std::string& relative) const { return root_.path(relative); }
  // Absolute path of the library `library` (relative to the temporary folder).
  std::string libraryPath(const std::string& library = kLibrary) const { return path(library); }

  const uid_t owner_ = ::geteuid();
  TempDir root_;
  ScopedRoot scopedRoot_{root_.path()};
  ScopedPlatform platform_;
  std::shared_ptr<FakeFileSystem> fileSystem_ = std::make_shared<FakeFileSystem>();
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
