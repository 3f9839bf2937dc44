#include "platform/linux/LinuxFileWatcher.h"

#include "support/Eventually.h"
#include "support/InotifyWatches.h"
#include "support/SandboxRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace lmr::platform {
namespace {

// The moves a watch reported, waited for.
class Reports {
public:
  FileWatcher::MoveHandler handler() {
    return [this](const URL& location) {
      std::lock_guard lock(mutex_);
      paths_.push_back(location.path());
      changed_.notify_all();
    };
  }
  // The reports, once there are `count` of them or `patience` ran out.
  std::vector<std::string> waitFor(std::size_t count,
                                   std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [&] { return paths_.size() >= count; });
    return paths_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> paths_;
};

bool watched(const std::string& path) {
  return test::inotifyWatches(::getpid(), path);
}

class LinuxFileWatcherTest : public ::testing::Test {
protected:
  LinuxFileWatcherTest() { root_.addUser("alice"); }

  void move(const std::string& from, const std::string& to) const {
    ASSERT_EQ(std::rename(root_.path(from).c_str(), root_.path(to).c_str()), 0) << from;
  }

  // Moves the item that just came to the watched path once the watch has taken it up (an item
  // moved on before that is one it never saw), and waits for its move, report number `count`.
  void moveOnceWatched(const std::string& to, std::size_t count) {
    ASSERT_TRUE(test::eventually([&] { return watched(root_.path("Applications/LMR.app")); }))
        << "the watch never took up the new item";
    move("Applications/LMR.app", to);
    EXPECT_GE(reports_.waitFor(count).size(), count);
  }

  std::unique_ptr<FileWatch> watch() {
    auto watch =
        LinuxFileWatcher().watchMoves(root_.folderURL("Applications/LMR.app"), reports_.handler());
    EXPECT_TRUE(watch.has_value());
    return watch ? std::move(*watch) : nullptr;
  }

  test::SandboxRoot root_;
  Reports reports_;
};

TEST_F(LinuxFileWatcherTest, AMoveIntoATrashAndARenameAreReportedWithTheNewPath) {
  root_.writeFile("Applications/LMR.app/Contents/Info.plist");
  const auto watching = watch();
  move("Applications/LMR.app", "Applications/LMR 2.app");
  ASSERT_EQ(reports_.waitFor(1).size(), 1U);
  // The item is followed after it moved away.
  move("Applications/LMR 2.app", "Users/alice/.Trash/LMR.app");
  EXPECT_EQ(reports_.waitFor(2),
            (std::vector<std::string>{root_.path("Applications/LMR 2.app"),
                                      root_.path("Users/alice/.Trash/LMR.app")}));
}

// Moves that come faster than the watch looks are one report of where the item is now.
TEST_F(LinuxFileWatcherTest, MovesInQuickSuccessionGiveTheLatestLocation) {
  root_.makeDirectories("Applications/LMR.app");
  const auto watching = watch();
  move("Applications/LMR.app", "Applications/LMR 2.app");
  move("Applications/LMR 2.app", "Users/alice/.Trash/LMR.app");
  // Each report names where the bundle is when it is made: the first may come between the two
  // moves, or both moves may make one report. Either way the last names where it ended.
  const std::string trashed = root_.path("Users/alice/.Trash/LMR.app");
  EXPECT_TRUE(test::eventually([&] {
    const std::vector<std::string> reports = reports_.now();
    return !reports.empty() && reports.back() == trashed;
  })) << testing::PrintToString(reports_.now());
}

TEST_F(LinuxFileWatcherTest, ABundleThatComesLaterIsWatchedFromThen) {
  const auto watching = watch();
  root_.writeFile("Users/alice/Downloads/LMR.app/Contents/Info.plist");
  root_.makeDirectories("Applications/Later");
  move("Users/alice/Downloads/LMR.app", "Applications/LMR.app");
  moveOnceWatched("Applications/Later/LMR.app", 1);
  // A folder made in place is found as well as one moved in.
  root_.makeDirectories("Applications/LMR.app");
  moveOnceWatched("Users/alice/.Trash/LMR.app", 2);
  EXPECT_EQ(reports_.now(), (std::vector<std::string>{root_.path("Applications/Later/LMR.app"),
                                                      root_.path("Users/alice/.Trash/LMR.app")}));
}

TEST_F(LinuxFileWatcherTest, OtherItemsAndARemovedBundleReportNothingAndAReleasedWatchStops) {
  root_.makeDirectories("Applications/LMR.app");
  root_.makeDirectories("Applications/Other.app");
  auto watching = watch();
  move("Applications/Other.app", "Users/alice/.Trash/Other.app");
  ASSERT_EQ(std::remove(root_.path("Applications/LMR.app").c_str()), 0);
  root_.makeDirectories("Applications/LMR.app");
  watching.reset();
  move("Applications/LMR.app", "Users/alice/.Trash/LMR.app");
  EXPECT_TRUE(reports_.now().empty());
}

// The folders on the way to the bundle are waited for, whether they are missing at the start or
// go later: the bundle is taken up once they are there.
TEST_F(LinuxFileWatcherTest, FoldersThatComeLaterAreWaitedFor) {
  const struct {
    const char* name;
    bool foldersAtStart;
  } cases[] = {{"missing at the start", false}, {"removed and made again", true}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const std::string item = std::string("Later/") + each.name + "/Applications/LMR.app";
    const std::string folders = item.substr(0, item.rfind('/'));
    if (each.foldersAtStart) {
      root_.makeDirectories(folders);
    }
    Reports reports;
    auto watching = LinuxFileWatcher().watchMoves(root_.folderURL(item), reports.handler());
    ASSERT_TRUE(watching.has_value());
    std::filesystem::remove_all(root_.path("Later"));
    root_.makeDirectories(folders);
    root_.writeFile(item + "/Contents/Info.plist");
    ASSERT_TRUE(test::eventually([&] { return watched(root_.path(item)); }))
        << "the watch never took up the item";
    move(item, "Users/alice/.Trash/LMR.app");
    EXPECT_EQ(reports.waitFor(1),
              std::vector<std::string>{root_.path("Users/alice/.Trash/LMR.app")});
    std::filesystem::remove_all(root_.path("Users/alice/.Trash/LMR.app"));
  }
}

} // namespace
} // namespace lmr::platform
