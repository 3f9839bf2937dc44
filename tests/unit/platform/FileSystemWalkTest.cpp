/*
 * Checks LinuxFileSystem::walkBelow, which walks a folder tree, possibly on several threads, and
 * asks a factory for the visitor each thread reports to. RecordingVisitor stores every entry it is
 * shown by full path. The fixture's walk merges the stores of all visitors, strips the folder
 * prefix, and fails a test if any path turns up in two of them. Tests cover the two detail levels,
 * skipping a folder's contents, how symbolic links are treated, sharing work across threads, and
 * failure of the starting folder.
 */
#include "platform/linux/LinuxFileSystem.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lmr::platform {
namespace {

using test::TempDir;

// One walking thread's record of what it was shown.
class RecordingVisitor final : public FileWalkVisitor {
public:
  // What one entry looked like: its kind, whether status was given, and the size from that status.
  struct Seen {
    ItemKind kind;
    bool hasStatus;
    // Empty when there was no status, or when the status gave no size, as it does for a link.
    std::optional<std::uint64_t> size;
  };

  // Returning skipDescendants for an entry named "skipped" lets a test check that nothing below
  // that folder is shown.
  WalkControl entry(const FileWalkEntry& entry) override {
    seen[std::string(entry.path)] = {entry.kind, entry.status != nullptr,
                                     entry.status ? entry.status->size : std::nullopt};
    return entry.name == "skipped" ? WalkControl::skipDescendants : WalkControl::proceed;
  }
  // Keeps the error for each folder below the start that could not be read.
  void folderFailure(std::string_view path, std::error_code error) override {
    failures[std::string(path)] = error;
  }

  std::map<std::string, Seen> seen;
  std::map<std::string, std::error_code> failures;
};

class FileSystemWalkTest : public ::testing::Test {
protected:
  // Walks `relative` and gives what all threads saw, keyed by path relative to the folder.
  std::map<std::string, RecordingVisitor::Seen> walk(const std::string& relative, WalkDetail detail,
                                                     std::size_t* threads = nullptr) {
    // unique_ptr keeps each visitor at a fixed address, so the references the factory returns stay
    // valid as the vector grows.
    std::vector<std::unique_ptr<RecordingVisitor>> visitors;
    const auto walked = fileSystem.walkBelow(
        URL::fileURL(dir.path(relative), true), detail, [&]() -> FileWalkVisitor& {
          return *visitors.emplace_back(std::make_unique<RecordingVisitor>());
        });
    EXPECT_TRUE(walked) << walked.error().message();
    std::map<std::string, RecordingVisitor::Seen> all;
    // Entries arrive as full paths: "<dir>/tree/file" loses this prefix and becomes "file".
    const std::string prefix = dir.path(relative) + "/";
    for (const auto& visitor : visitors) {
      for (const auto& [path, seen] : visitor->seen) {
        // emplace returns false when a key is already there, which means two visitors were shown
        // the same entry.
        EXPECT_TRUE(all.emplace(path.substr(prefix.size()), seen).second) << "twice: " << path;
      }
    }
    if (threads != nullptr) {
      *threads = visitors.size();
    }
    return all;
  }

  TempDir dir;
  LinuxFileSystem fileSystem;
};

// Five entries are expected: file, .hidden, .hidden/inner, skipped and folderLink. "skipped/never"
// is cut off by skipDescendants. The link is not followed, so "outside/big" (1000 bytes) never
// appears.
TEST_F(FileSystemWalkTest, ShowsEveryEntryOnceWithOneExaminationOfEachFileThatIsNoFolder) {
  dir.writeFile("tree/file", std::string(10, 'a'));
  dir.writeFile("tree/.hidden/inner", std::string(5, 'b'));
  dir.writeFile("tree/skipped/never", "x");
  dir.writeFile("outside/big", std::string(1000, 'e'));
  dir.makeSymlink(dir.path("outside"), "tree/folderLink");

  const auto withStatus = walk("tree", WalkDetail::fileStatus);
  ASSERT_EQ(withStatus.size(), 5u);
  EXPECT_EQ(withStatus.at("file").size, 10u);
  EXPECT_EQ(withStatus.at(".hidden/inner").size, 5u);
  EXPECT_EQ(withStatus.at(".hidden").kind, ItemKind::directory);
  // Folders come without status even under fileStatus; only entries that are not folders are
  // examined.
  EXPECT_FALSE(withStatus.at(".hidden").hasStatus);
  EXPECT_EQ(withStatus.at("skipped").kind, ItemKind::directory);
  // A link is shown as itself, examined as itself (no size) and never entered.
  EXPECT_EQ(withStatus.at("folderLink").kind, ItemKind::symbolicLink);
  EXPECT_TRUE(withStatus.at("folderLink").hasStatus);
  EXPECT_FALSE(withStatus.at("folderLink").size);

  // Under names the same five entries come, and none has status.
  const auto namesOnly = walk("tree", WalkDetail::names);
  ASSERT_EQ(namesOnly.size(), 5u);
  for (const auto& [path, seen] : namesOnly) {
    EXPECT_FALSE(seen.hasStatus) << path;
  }
}

TEST_F(FileSystemWalkTest, ALargeTreeIsSharedByThreadsAndEveryEntryShownOnce) {
  // 40 folders of 100 files each: 40 + 4000 = 4040 entries.
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 100; ++file) {
      dir.writeFile("tree/f" + std::to_string(folder) + "/" + std::to_string(file));
    }
  }
  std::size_t threads = 0;
  const auto seen = walk("tree", WalkDetail::fileStatus, &threads);
  EXPECT_EQ(seen.size(), 40u + 40 * 100);
  // More than one thread is expected only on a machine with more than one hardware thread.
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(threads, 1u);
  }
}

// A starting path that is a plain file, or is missing, makes walkBelow fail before any entry
// reaches the visitor.
TEST_F(FileSystemWalkTest, FailsOnlyWhenTheFolderItselfCannotBeOpened) {
  dir.writeFile("plain");
  int visits = 0;
  // One visitor is shared by every call of the factory, so a single counter covers both walks.
  struct Counting final : FileWalkVisitor {
    int& visits;
    explicit Counting(int& visits) : visits(visits) {}
    WalkControl entry(const FileWalkEntry&) override {
      ++visits;
      return WalkControl::proceed;
    }
    void folderFailure(std::string_view, std::error_code) override {}
  } counting(visits);
  for (const char* relative : {"plain", "missing"}) {
    const auto walked =
        fileSystem.walkBelow(URL::fileURL(dir.path(relative), true), WalkDetail::names,
                             [&]() -> FileWalkVisitor& { return counting; });
    EXPECT_FALSE(walked) << relative;
  }
  EXPECT_EQ(visits, 0);
}

} // namespace
} // namespace lmr::platform
