#include "platform/DirectoryWalk.h"
#include "platform/FolderDescent.h"
#include "platform/linux/LinuxFileSystem.h"

#include "support/DeepTree.h"
#include "support/FewDescriptorsLeft.h"
#include "support/FolderChain.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lmr::platform {
namespace {

using test::DeepTree;
using test::makeFolderChain;
using test::TempDir;

// Far past what a walk calling itself per level, or holding a descriptor per level, survives.
constexpr std::size_t kChainLevels = 30000;
constexpr std::size_t kCombLevels = 20000;
// What a walk may hold open at once besides what the process had: a few for each of its
// threads, never one per level.
constexpr rlim_t kDescriptorAllowance = 256;

// What one walk met.
struct Met {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::size_t deepest = 0;
  std::vector<std::string> failures;
};

// One walking thread's record for the file walk.
class DeepVisitor final : public FileWalkVisitor {
public:
  explicit DeepVisitor(std::function<void(const FileWalkEntry&)> onEntry = {})
      : onEntry_(std::move(onEntry)) {}

  WalkControl entry(const FileWalkEntry& entry) override {
    ++met.entries;
    met.bytes += entry.status != nullptr ? entry.status->size.value_or(0) : 0;
    longestPath = std::max(longestPath, entry.path.size());
    if (onEntry_) {
      onEntry_(entry);
    }
    return WalkControl::proceed;
  }
  void folderFailure(std::string_view path, std::error_code error) override {
    met.failures.push_back(std::string(path) + ": " + error.message());
  }

  Met met;
  std::size_t longestPath = 0;

private:
  std::function<void(const FileWalkEntry&)> onEntry_;
};

// Counts what a descent meets, going into every folder.
class CountingDescent final : public DescentVisitor {
public:
  explicit CountingDescent(std::function<void(const DescentEntry&)> onEntry = {})
      : onEntry_(std::move(onEntry)) {}

  DescentStep entry(const DescentEntry& entry) override {
    ++entries;
    if (onEntry_) {
      onEntry_(entry);
    }
    struct stat status {};
    const bool folder = entry.type == DT_DIR ||
                        (entry.type == DT_UNKNOWN &&
                         fstatat(entry.folderFd, entry.name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(status.st_mode));
    return folder ? DescentStep::descend : DescentStep::next;
  }
  bool opened(int, std::string_view) override { return true; }
  void failed(std::string_view path, int) override { leftOut.emplace_back(path); }
  void lostWay(std::string_view path) override { leftOut.emplace_back(path); }

  std::uint64_t entries = 0;
  std::vector<std::string> leftOut;

private:
  std::function<void(const DescentEntry&)> onEntry_;
};

class DeepTreeWalkTest : public ::testing::Test {
protected:
  FileReader reader() const {
    struct stat home {};
    EXPECT_EQ(stat(dir.path().c_str(), &home), 0);
    return {getuid(), getgid(),
            FileIdentity{static_cast<std::uint64_t>(home.st_dev),
                         static_cast<std::uint64_t>(home.st_ino)}};
  }

  Met directoryWalk(const WalkReach* reach, const WalkVisitor& also = {}) {
    Met met;
    // Each entry's depth is one more than the folder it is in, which came last at that depth.
    std::vector<std::size_t> folderLengths{dir.path().size()};
    bool inOrder = true;
    EXPECT_TRUE(walk(
        dir.path(),
        [&](const WalkEntry& entry) {
          ++met.entries;
          met.bytes += regularFileSize(entry);
          met.deepest = std::max<std::size_t>(met.deepest, entry.depth);
          inOrder = inOrder && entry.depth <= folderLengths.size();
          if (inOrder) {
            folderLengths.resize(entry.depth);
            inOrder = entry.path.size() - entry.name.size() - 1 == folderLengths.back();
            if (entry.isDirectory) {
              folderLengths.push_back(entry.path.size());
            }
          }
          return also ? also(entry) : WalkControl::proceed;
        },
        reach));
    EXPECT_TRUE(inOrder) << "not depth first, each folder before its contents";
    return met;
  }

  Met fileWalk(const std::optional<FileReader>& reachFor,
               std::function<void(const FileWalkEntry&)> onEntry = {}) {
    std::vector<std::unique_ptr<DeepVisitor>> visitors;
    std::mutex made;
    const auto walked = fileSystem.walkBelow(
        dir.url(), WalkDetail::fileStatus,
        [&]() -> FileWalkVisitor& {
          std::lock_guard lock(made);
          return *visitors.emplace_back(std::make_unique<DeepVisitor>(onEntry));
        },
        reachFor);
    EXPECT_TRUE(walked);
    Met met;
    for (const auto& visitor : visitors) {
      met.entries += visitor->met.entries;
      met.bytes += visitor->met.bytes;
      // The deepest entries are "d/…/d/f" and "d/…/s/f", two characters a level.
      if (visitor->longestPath > dir.path().size()) {
        met.deepest = std::max(met.deepest, (visitor->longestPath - dir.path().size()) / 2);
      }
      met.failures.insert(met.failures.end(), visitor->met.failures.begin(),
                          visitor->met.failures.end());
    }
    return met;
  }

  Met sizeWalk() {
    const auto size = fileSystem.sizeBelow(dir.url());
    EXPECT_TRUE(size);
    Met met;
    if (size) {
      met.entries = size->entries;
      met.bytes = size->bytes;
      met.failures = size->unreadable;
    }
    return met;
  }

  // Every walk of a user's tree meets the whole tree, holding few descriptors.
  void expectEveryWalkMeetsAll(const DeepTree& tree) {
    std::vector<std::string> leftOut;
    const WalkReach reach{reader(), [&](std::string_view path) { leftOut.emplace_back(path); }};
    struct Case {
      const char* walk;
      std::function<Met()> run;
      bool knowsDepth;
    };
    const Case cases[] = {
        {"walk", [&] { return directoryWalk(nullptr); }, true},
        {"walk for a user", [&] { return directoryWalk(&reach); }, true},
        {"walkBelow", [&] { return fileWalk(std::nullopt); }, true},
        {"walkBelow for a user", [&] { return fileWalk(reader()); }, true},
        {"sizeBelow", [&] { return sizeWalk(); }, false},
    };
    for (const Case& walkCase : cases) {
      SCOPED_TRACE(walkCase.walk);
      Met met;
      {
        const test::FewDescriptorsLeft allowance(kDescriptorAllowance);
        met = walkCase.run();
      }
      EXPECT_EQ(met.entries, tree.entries());
      EXPECT_EQ(met.bytes, tree.bytes());
      if (walkCase.knowsDepth) {
        EXPECT_EQ(met.deepest, tree.deepest());
      }
      EXPECT_EQ(met.failures, std::vector<std::string>{});
      EXPECT_EQ(leftOut, std::vector<std::string>{});
    }
  }

  TempDir dir;
  LinuxFileSystem fileSystem;
};

TEST_F(DeepTreeWalkTest, AChainFarDeeperThanAnyPathIsWalkedWholeWithFewDescriptors) {
  const DeepTree tree(dir.path(), kChainLevels, DeepTree::Shape::chain);
  expectEveryWalkMeetsAll(tree);
}

TEST_F(DeepTreeWalkTest, ADeepCombIsWalkedWholeWithFewDescriptors) {
  const DeepTree tree(dir.path(), kCombLevels, DeepTree::Shape::comb);
  expectEveryWalkMeetsAll(tree);
}

// A folder moved away while a walk is below it: the walk never climbs into the folder it was
// moved to, leaves out the rest of the deep part it can no longer reach, says so, and ends. Every
// level of the chain also holds an empty folder, so that no walk takes a level for a mere way
// through.
TEST_F(DeepTreeWalkTest, AFolderMovedAwayBelowTheWalkIsNeverClimbedOutOf) {
  constexpr std::size_t kLevels = 3 * kHeldDescentLevels + 8;
  const TempDir away;
  away.writeFile("outside", "xx");
  struct Case {
    const char* walk;
    std::function<std::vector<std::string>()> run;
  };
  std::vector<std::string> met;
  const auto moveWhenAtTheBottom = [&](std::string_view path, std::string_view name,
                                       std::size_t depth) {
    met.emplace_back(name);
    if (depth == kLevels + 1) {
      const std::string folder(path.substr(0, path.size() - name.size() - 1));
      EXPECT_EQ(std::rename(folder.c_str(), away.path("moved").c_str()), 0);
    }
  };
  const std::size_t base = std::count(dir.path().begin(), dir.path().end(), '/');
  const Case cases[] = {
      {"walk for a user",
       [&] {
         std::vector<std::string> leftOut;
         const WalkReach reach{reader(),
                               [&](std::string_view path) { leftOut.emplace_back(path); }};
         directoryWalk(&reach, [&](const WalkEntry& entry) {
           moveWhenAtTheBottom(entry.path, entry.name, entry.depth);
           return WalkControl::proceed;
         });
         return leftOut;
       }},
      {"walkBelow",
       [&] {
         return fileWalk(std::nullopt,
                         [&](const FileWalkEntry& entry) {
                           const std::size_t depth =
                               std::count(entry.path.begin(), entry.path.end(), '/') - base;
                           moveWhenAtTheBottom(entry.path, entry.name, depth);
                         })
             .failures;
       }},
  };
  for (const Case& walkCase : cases) {
    SCOPED_TRACE(walkCase.walk);
    met.clear();
    std::vector<std::string> reported;
    makeFolderChain(dir.path(), static_cast<int>(kLevels), static_cast<uid_t>(-1),
                    static_cast<gid_t>(-1), [](int fd, int level) {
                      if (level < static_cast<int>(kLevels)) {
                        EXPECT_EQ(mkdirat(fd, "e", 0755), 0);
                      } else {
                        close(openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                      }
                    });
    reported = walkCase.run();
    EXPECT_TRUE(
        test::removeFolderChain(dir.path(), [](int fd) { unlinkat(fd, "e", AT_REMOVEDIR); }));
    std::remove(away.path("moved/f").c_str());
    rmdir(away.path("moved").c_str());
    EXPECT_EQ(std::count(met.begin(), met.end(), "outside"), 0);
    EXPECT_EQ(std::count(met.begin(), met.end(), "moved"), 0);
    ASSERT_EQ(reported.size(), 1u);
    const std::string& lost = reported.front();
    std::string chain = dir.path();
    for (std::size_t level = 0; level < kHeldDescentLevels; ++level) {
      chain += "/d";
    }
    EXPECT_TRUE(lost.starts_with(chain)) << lost;
  }
}

// A level's other entries cost a descent nothing to keep: a chain whose every level also holds
// nine files with the longest names a folder may hold is walked holding what a bare chain
// holds, and the files are all met.
TEST_F(DeepTreeWalkTest, ADescentHoldsAsMuchForWideLevelsAsForBareOnes) {
  constexpr int kLevels = 4 * static_cast<int>(kHeldDescentLevels);
  constexpr int kWideFiles = 9;
  // Named after their level too, so that where the folder comes in its level's listing varies.
  const auto fileName = [](int level, int index) {
    std::string name = std::to_string(level) + "-" + std::to_string(index);
    name.resize(NAME_MAX, 'x');
    return name;
  };
  std::size_t held[2] = {};
  for (const int files : {0, kWideFiles}) {
    SCOPED_TRACE(files);
    const std::string top = dir.path(files == 0 ? "bare" : "wide");
    dir.makeDirectories(files == 0 ? "bare" : "wide");
    makeFolderChain(top, kLevels, static_cast<uid_t>(-1), static_cast<gid_t>(-1),
                    [&](int fd, int level) {
                      for (int index = 0; index < files; ++index) {
                        close(openat(fd, fileName(level, index).c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
                      }
                    });
    CountingDescent counted;
    std::string path = top;
    EXPECT_TRUE(descend(UniqueFd(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path, 1,
                        counted, &held[files == 0 ? 0 : 1]));
    EXPECT_EQ(path, top);
    EXPECT_EQ(counted.entries, static_cast<std::uint64_t>(kLevels + (kLevels + 1) * files));
    EXPECT_EQ(counted.leftOut, std::vector<std::string>{});
  }
  EXPECT_GT(held[0], 0u);
  EXPECT_EQ(held[1], held[0]);
}

// A folder let go changes while the descent is below it: once back, the descent goes on where it
// was in the folder's listing, so every entry that stayed is met once, none twice, and the walk
// ends having left nothing out.
TEST_F(DeepTreeWalkTest, AFolderChangedWhileLetGoIsListedOnFromWhereTheDescentLeftIt) {
  constexpr int kLevels = 2 * static_cast<int>(kHeldDescentLevels) + 4;
  constexpr int kChanged = static_cast<int>(kHeldDescentLevels) + 2;
  constexpr int kFiles = 60;
  std::string changed = dir.path();
  for (int level = 0; level < kChanged; ++level) {
    changed += "/d";
  }
  makeFolderChain(dir.path(), kLevels, static_cast<uid_t>(-1), static_cast<gid_t>(-1),
                  [&](int fd, int level) {
                    for (int index = 0; level == kChanged && index < kFiles; ++index) {
                      close(openat(fd, ("kept-" + std::to_string(index)).c_str(),
                                   O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                      close(openat(fd, ("gone-" + std::to_string(index)).c_str(),
                                   O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                    }
                  });
  std::vector<std::string> metThere;
  CountingDescent counted([&](const DescentEntry& entry) {
    const std::string_view path = entry.path;
    if (path.size() > changed.size() && path.starts_with(changed) &&
        path.find('/', changed.size() + 1) == std::string_view::npos) {
      metThere.emplace_back(entry.name);
    }
    // At the bottom: the folder let go far above loses half its files and gains as many.
    if (entry.depth == static_cast<unsigned>(kLevels)) {
      for (int index = 0; index < kFiles; ++index) {
        EXPECT_EQ(unlink((changed + "/gone-" + std::to_string(index)).c_str()), 0);
        close(open((changed + "/new-" + std::to_string(index)).c_str(),
                   O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      }
    }
  });
  std::string path = dir.path();
  EXPECT_TRUE(
      descend(UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path, 1, counted));
  EXPECT_EQ(counted.leftOut, std::vector<std::string>{});
  std::sort(metThere.begin(), metThere.end());
  EXPECT_EQ(std::adjacent_find(metThere.begin(), metThere.end()), metThere.end())
      << "an entry met twice";
  for (int index = 0; index < kFiles; ++index) {
    EXPECT_TRUE(
        std::binary_search(metThere.begin(), metThere.end(), "kept-" + std::to_string(index)))
        << index;
  }
  EXPECT_TRUE(std::binary_search(metThere.begin(), metThere.end(), "d"));
}

} // namespace
} // namespace lmr::platform
