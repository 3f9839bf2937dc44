#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/RemovalWalk.h"

#include "support/FewDescriptorsLeft.h"
#include "support/FolderChain.h"
#include "support/SocketsFifosAndDevices.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
// The sanitizer's allocator serves every allocation: it tells what is in use.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {
// Where a test acts right after an unlinkat of this program that succeeded (the removals' among
// them), given its folder, name and flags; and what it learns of each fstatat before it is made.
std::function<void(int, const char*, int)> afterEachUnlinkOfRemovalTest;
std::function<void(int, const char*)> beforeEachStatOfRemovalTest;
} // namespace

// Every unlinkat and fstatat of this test program comes here, and does what the C library's does.
extern "C" int unlinkat(int folder, const char* name, int flags) noexcept {
  const long unlinked = syscall(SYS_unlinkat, folder, name, flags);
  if (unlinked == 0 && afterEachUnlinkOfRemovalTest) {
    afterEachUnlinkOfRemovalTest(folder, name, flags);
  }
  return static_cast<int>(unlinked);
}
extern "C" int fstatat(int folder, const char* name, struct stat* status, int flags) noexcept {
  if (beforeEachStatOfRemovalTest) {
    beforeEachStatOfRemovalTest(folder, name);
  }
  return static_cast<int>(syscall(SYS_newfstatat, folder, name, status, flags));
}

namespace lmr::platform {
namespace {

using test::FewDescriptorsLeft;
using test::TempDir;

class FileSystemRemovalTest : public ::testing::Test {
protected:
  URL at(const std::string& relative) const { return URL::fileURL(dir.path(relative)); }
  bool present(const std::string& relative) const {
    struct stat status {};
    return lstat(dir.path(relative).c_str(), &status) == 0;
  }

  TempDir dir;
  LinuxFileSystem fileSystem;
};

TEST_F(FileSystemRemovalTest, RemovesAFolderButNothingItsLinksPointTo) {
  dir.writeFile("victim/a/b/c/file", "x");
  dir.writeFile("victim/.hidden", "x");
  dir.makeDirectories("victim/empty");
  dir.writeFile("keep/precious", "do not touch");
  dir.makeDirectories("keep/sub");
  dir.makeSymlink(dir.path("keep"), "victim/folderLink");
  dir.makeSymlink(dir.path("keep/precious"), "victim/a/fileLink");
  dir.makeSymlink(dir.path("keep"), "victim/a/b/c/deepLink");

  EXPECT_FALSE(fileSystem.removeItem(at("victim")));

  EXPECT_FALSE(present("victim"));
  EXPECT_TRUE(present("keep/precious"));
  EXPECT_TRUE(present("keep/sub"));
}

TEST_F(FileSystemRemovalTest, RemovesALinkItselfNotItsTarget) {
  dir.writeFile("keep/precious", "x");
  dir.makeSymlink(dir.path("keep"), "link");
  EXPECT_FALSE(fileSystem.removeItem(at("link")));
  EXPECT_FALSE(present("link"));
  EXPECT_TRUE(present("keep/precious"));
}

TEST_F(FileSystemRemovalTest, RemovesAFileAndAFolderWithManyEntries) {
  dir.writeFile("single", "x");
  for (int index = 0; index < 600; ++index) {
    dir.writeFile("many/file" + std::to_string(index), "x");
  }
  EXPECT_FALSE(fileSystem.removeItem(at("single")));
  EXPECT_FALSE(fileSystem.removeItem(at("many")));
  EXPECT_FALSE(present("single"));
  EXPECT_FALSE(present("many"));
}

TEST_F(FileSystemRemovalTest, RemovesADeepTree) {
  std::string relative = "deep";
  for (int level = 0; level < 200; ++level) {
    relative += "/d";
  }
  dir.writeFile(relative + "/leaf", "x");
  EXPECT_FALSE(fileSystem.removeItem(at("deep")));
  EXPECT_FALSE(present("deep"));
}

// A chain of folders far deeper than a removal calling itself per level survives (its stack
// runs out first, or the descriptors it holds) is removed whole, with a few descriptors open at
// most, by each way in.
TEST_F(FileSystemRemovalTest, RemovesAChainDeeperThanAStackOrTheDescriptorLimitAllows) {
  // A removal that called itself per level ran out of its 8 MiB stack at some 6,500 levels with
  // the sanitizers, 25,000 without.
  constexpr int depth = 30000;
  struct Case {
    const char* name;
    std::function<std::error_code(const LinuxFileSystem&, const TempDir&)> remove;
  };
  const Case cases[] = {
      {"removeItem",
       [](const LinuxFileSystem& fileSystem, const TempDir& dir) {
         return fileSystem.removeItem(URL::fileURL(dir.path("chain")));
       }},
      {"removeChild",
       [](const LinuxFileSystem& fileSystem, const TempDir& dir) {
         return fileSystem.removeChild(dir.url(), "chain");
       }},
  };
  // In memory where the host has it: on a disk, removing each level waits for its journal.
  const TempDir memory(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  const std::string chain = memory.path("chain");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory.makeDirectories("chain");
    test::makeFolderChain(chain, depth);
    std::error_code error;
    {
      const FewDescriptorsLeft limit;
      error = c.remove(fileSystem, memory);
    }
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(access(chain.c_str(), F_OK), -1);
    test::removeFolderChain(chain);
    std::filesystem::remove(chain);
  }

  // A FIFO at the bottom, kept: every folder on the way stays, and what lay beside it goes.
  memory.makeDirectories("chain");
  test::makeFolderChain(chain, depth);
  test::folderChainDepth(chain, [](int bottom) {
    EXPECT_EQ(mkfifoat(bottom, "fifo", 0600), 0);
    close(openat(bottom, "beside", O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  });
  std::optional<std::expected<RemovedItem, std::error_code>> kept;
  {
    const FewDescriptorsLeft limit;
    kept = fileSystem.removeFound(URL::fileURL(chain, true), ItemKind::directory,
                                  FoundRemoval::deleteKeepingSpecialFiles);
  }
  EXPECT_TRUE(*kept);
  EXPECT_EQ(kept->value_or(RemovedItem{}).keptSpecialFiles, 1u);
  int besideLeft = 0;
  EXPECT_EQ(test::folderChainDepth(chain,
                                   [&](int bottom) {
                                     besideLeft = faccessat(bottom, "beside", F_OK, 0) == 0;
                                     unlinkat(bottom, "fifo", 0);
                                   }),
            depth);
  EXPECT_EQ(besideLeft, 0);
  test::removeFolderChain(chain);
}

// A folder whose owner adds a file each time the removal takes one, beside FIFOs it keeps: the
// removal reads the folder a bounded number of times, looks at each FIFO once, and what arrived
// during its last read stays.
TEST_F(FileSystemRemovalTest, ARemovalOfAFolderFedWhileItRunsEndsAfterBoundedReads) {
  constexpr int fifos = 40;
  constexpr int mostArrivals = 1000; // where a removal that reads until nothing is left stops
  dir.makeDirectories("fed");
  for (int index = 0; index < fifos; ++index) {
    test::makeFifo(dir.path("fed/fifo-" + std::to_string(index)));
  }
  dir.writeFile("fed/arrival-0", "x");
  int arrivals = 0;
  int fifoLooks = 0;
  afterEachUnlinkOfRemovalTest = [&](int folder, const char* name, int) {
    if (std::strncmp(name, "arrival-", 8) == 0 && arrivals < mostArrivals) {
      const std::string next = "arrival-" + std::to_string(++arrivals);
      close(openat(folder, next.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
  };
  beforeEachStatOfRemovalTest = [&](int, const char* name) {
    fifoLooks += std::strncmp(name, "fifo-", 5) == 0 ? 1 : 0;
  };

  const auto removed =
      fileSystem.removeFound(URL::fileURL(dir.path("fed"), true), ItemKind::directory,
                             FoundRemoval::deleteKeepingSpecialFiles);
  afterEachUnlinkOfRemovalTest = {};
  beforeEachStatOfRemovalTest = {};

  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(arrivals, kEmptyingPasses);
  EXPECT_EQ(fifoLooks, fifos);
  EXPECT_EQ(removed->keptSpecialFiles, static_cast<std::uint64_t>(fifos));
  EXPECT_TRUE(present("fed/arrival-" + std::to_string(arrivals)));
  EXPECT_FALSE(present("fed/arrival-" + std::to_string(arrivals - 1)));
}

// The bytes this program's allocations hold now.
std::size_t bytesAllocatedByRemovalTest() {
#ifdef __SANITIZE_ADDRESS__
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 usage = mallinfo2();
  return usage.uordblks + usage.hblkhd;
#endif
}

// A chain of folders each holding many entries with long names beside the next folder: the
// removal holds per level its way back, whatever each level holds, and never the listings of the
// folders on the way (those alone would be the depth times a level's names, several MB here).
TEST_F(FileSystemRemovalTest, ARemovalOfAWideDeepChainHoldsItsWayBackNotItsListings) {
  constexpr int depth = 2000;
  constexpr int filesPerLevel = 9;
  // What the walk may hold per level: the folder's identity, its name ("d"), a position, the
  // folders below that stay; a level's listing alone is 9 names of 250 bytes.
  constexpr std::size_t wayBackPerLevel = 1024;
  constexpr std::size_t heldAtOnce = 256 * 1024; // its buffer of entries and the walk's own
  struct Case {
    const char* name;
    bool fifoPerLevel;
    FoundRemoval how;
  };
  const Case cases[] = {
      {"every level emptied", false, FoundRemoval::deletePermanently},
      {"a FIFO kept at every level", true, FoundRemoval::deleteKeepingSpecialFiles},
  };
  const TempDir memory(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  const std::string chain = memory.path("chain");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory.makeDirectories("chain");
    test::makeFolderChain(
        chain, depth, static_cast<uid_t>(-1), static_cast<gid_t>(-1), [&](int folder, int) {
          for (int index = 0; index < filesPerLevel; ++index) {
            const std::string name = std::to_string(index) + std::string(249, 'n');
            close(openat(folder, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
          }
          if (c.fifoPerLevel) {
            mkfifoat(folder, "fifo", 0600);
          }
        });
    std::size_t most = 0;
    beforeEachStatOfRemovalTest = [&](int, const char*) {
      most = std::max(most, bytesAllocatedByRemovalTest());
    };
    const std::size_t before = bytesAllocatedByRemovalTest();
    const auto removed =
        fileSystem.removeFound(URL::fileURL(chain, true), ItemKind::directory, c.how);
    beforeEachStatOfRemovalTest = {};

    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(removed->stays) << removed->stays.message();
    EXPECT_LE(most - std::min(most, before), depth * wayBackPerLevel + heldAtOnce);
    if (c.fifoPerLevel) {
      EXPECT_EQ(removed->keptSpecialFiles, static_cast<std::uint64_t>(depth) + 1);
      int left = 0;
      EXPECT_EQ(test::folderChainDepth(chain), depth);
      test::removeFolderChain(chain, [&](int folder) {
        left += faccessat(folder, (std::string("0") + std::string(249, 'n')).c_str(), F_OK, 0) == 0;
        unlinkat(folder, "fifo", 0);
      });
      EXPECT_EQ(left, 0);
    } else {
      EXPECT_EQ(access(chain.c_str(), F_OK), -1);
    }
    std::filesystem::remove_all(chain);
  }
}

// A folder its owner adds to after its last read stays, and what went below it is told all the
// same: the purge that emptied it freed those bytes.
TEST_F(FileSystemRemovalTest, AFolderFedAfterItsLastReadStaysAndWhatWentIsCounted) {
  dir.makeDirectories("fed");
  for (int index = 0; index < 10; ++index) {
    dir.writeFile("fed/file-" + std::to_string(index), std::string(100, 'x'));
  }
  dir.writeFile("fed/arrival-0", "");
  int arrivals = 0;
  afterEachUnlinkOfRemovalTest = [&](int folder, const char* name, int) {
    if (std::strncmp(name, "arrival-", 8) == 0) {
      const std::string next = "arrival-" + std::to_string(++arrivals);
      close(openat(folder, next.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
  };

  const auto removed =
      fileSystem.removeFound(URL::fileURL(dir.path("fed"), true), ItemKind::directory,
                             FoundRemoval::deleteKeepingSpecialFiles);
  afterEachUnlinkOfRemovalTest = {};

  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->stays, std::errc::directory_not_empty);
  EXPECT_EQ(removed->bytes, 1000u);
  EXPECT_EQ(removed->keptSpecialFiles, 0u);
  EXPECT_EQ(arrivals, kEmptyingPasses);
  EXPECT_TRUE(present("fed/arrival-" + std::to_string(arrivals)));
  for (int index = 0; index < 10; ++index) {
    EXPECT_FALSE(present("fed/file-" + std::to_string(index)));
  }
}

// The removal goes back up a tree through "..", and only into the folder it came down from: a
// folder moved out from under it meanwhile stops it there, and nothing more goes, neither where
// the folder went nor in the tree it left.
TEST_F(FileSystemRemovalTest, AFolderMovedOutDuringItsRemovalStopsIt) {
  dir.writeFile("victim/middle/low/file", "x");
  dir.writeFile("victim/middle/sibling", "x");
  dir.writeFile("elsewhere/precious", "x");
  afterEachUnlinkOfRemovalTest = [&](int, const char* name, int) {
    if (std::strcmp(name, "file") == 0) {
      std::filesystem::rename(dir.path("victim/middle/low"), dir.path("elsewhere/low"));
    }
  };

  const std::error_code error = fileSystem.removeItem(at("victim"));
  afterEachUnlinkOfRemovalTest = {};

  EXPECT_EQ(error, FileSystemErrc::notWhatWasFound);
  EXPECT_TRUE(present("victim/middle"));
  EXPECT_TRUE(present("elsewhere/low"));
  EXPECT_TRUE(present("elsewhere/precious"));
}

TEST_F(FileSystemRemovalTest, RefusesNamesThatAreNoItem) {
  dir.writeFile("a/b/file", "x");
  dir.writeFile("a/sibling", "x");
  for (const std::string relative : {"a/b/..", "a/b/."}) {
    EXPECT_EQ(fileSystem.removeItem(at(relative)), std::errc::invalid_argument) << relative;
  }
  EXPECT_EQ(fileSystem.removeItem(URL()), std::errc::invalid_argument);
  EXPECT_TRUE(present("a/b/file"));
  EXPECT_TRUE(present("a/sibling"));
}

TEST_F(FileSystemRemovalTest, AMissingItemIsAnError) {
  EXPECT_EQ(fileSystem.removeItem(at("missing")), std::errc::no_such_file_or_directory);
  EXPECT_EQ(fileSystem.removeItem(at("missingFolder/child")), std::errc::no_such_file_or_directory);
}

// Emptying a folder of clutter leaves the live ends of running programs, and the folders on the
// way to them; everything else goes, and the bytes are those of the files that went.
TEST_F(FileSystemRemovalTest, ARemovalKeepingSpecialFilesLeavesThemAndTheirFolders) {
  dir.writeFile("victim/a.tmp", "0123456789");
  dir.writeFile("victim/.X11-unix/stale.lock", "12345");
  dir.writeFile("victim/deep/er/gone/file", "xyz");
  dir.writeFile("victim/deep/other/file", "xy");
  dir.makeDirectories("victim/empty");
  dir.writeFile("keep/precious", "x");
  dir.makeSymlink(dir.path("keep"), "victim/deep/link");
  const UniqueFd server = test::listeningSocketAt(dir.path("victim/.X11-unix/X0"));
  test::makeFifo(dir.path("victim/deep/er/fifo"));
  const bool devices = test::makeDeviceNodes(dir.path("victim/deep/node"));
  std::vector<std::string> kept = {"victim/.X11-unix/X0", "victim/deep/er/fifo"};
  if (devices) {
    kept.insert(kept.end(), {"victim/deep/node-char", "victim/deep/node-block"});
  }

  const auto removed =
      fileSystem.removeFound(URL::fileURL(dir.path("victim"), true), ItemKind::directory,
                             FoundRemoval::deleteKeepingSpecialFiles);

  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(removed->stays) << removed->stays.message();
  EXPECT_EQ(removed->bytes, 20u);
  EXPECT_EQ(removed->keptSpecialFiles, kept.size());
  for (const std::string& each : kept) {
    EXPECT_TRUE(present(each)) << each;
  }
  for (const char* gone : {"victim/a.tmp", "victim/.X11-unix/stale.lock", "victim/deep/er/gone",
                           "victim/deep/other", "victim/empty", "victim/deep/link"}) {
    EXPECT_FALSE(present(gone)) << gone;
  }
  EXPECT_TRUE(present("keep/precious"));

  // A special file found by itself stays, whatever kind the listing saw.
  for (const ItemKind expected : {ItemKind::other, ItemKind::none}) {
    const auto alone = fileSystem.removeFound(at("victim/.X11-unix/X0"), expected,
                                              FoundRemoval::deleteKeepingSpecialFiles);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->keptSpecialFiles, 1u);
    EXPECT_TRUE(present("victim/.X11-unix/X0"));
  }

  // Deleting for good takes them all.
  const auto all = fileSystem.removeFound(URL::fileURL(dir.path("victim"), true),
                                          ItemKind::directory, FoundRemoval::deletePermanently);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->keptSpecialFiles, 0u);
  EXPECT_FALSE(present("victim"));
}

// The content of a found file is read only while the file has the size the search found, only
// up to that size, and only until the check's cancellation: a file that is none of that stays,
// unread by the check, and only a file read whole is judged.
TEST_F(FileSystemRemovalTest, AContentCheckReadsAFileOfTheSizeFoundUntilItIsCancelled) {
  const std::uint64_t found = 3 * 1024 * 1024 + 17;
  struct Case {
    const char* name;
    std::uint64_t sizeFound;
    bool cancelled;
    bool grownWhileRead; // at the first pause between two blocks
    std::error_code failure;
    int pauses; // one after each full block of 1 MiB: how many were read
  };
  const Case cases[] = {
      {"of the size found", found, false, false, {}, 3},
      {"grown since the search", found - 1, false, false, FileSystemErrc::notWhatWasFound, 0},
      {"grown while read", found, false, true, FileSystemErrc::notWhatWasFound, 3},
      {"cancelled", found, true, false, std::make_error_code(std::errc::operation_canceled), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.writeFile("copy", std::string(found, 'x'));
    int asked = 0;
    int judged = 0;
    const FoundContentCheck check{c.sizeFound,
                                  [&] {
                                    if (asked++ == 0 && c.grownWhileRead) {
                                      std::filesystem::resize_file(dir.path("copy"), 1ULL << 30);
                                    }
                                    return c.cancelled;
                                  },
                                  [&](const std::string&) {
                                    ++judged;
                                    return std::error_code();
                                  }};

    const auto removed = fileSystem.removeFound(
        at("copy"), ItemKind::regularFile, FoundRemoval::deletePermanently, std::nullopt, check);

    EXPECT_EQ(asked, c.pauses);
    if (!c.failure) {
      ASSERT_TRUE(removed);
      EXPECT_EQ(removed->bytes, found);
      EXPECT_EQ(judged, 1);
      EXPECT_FALSE(present("copy"));
      continue;
    }
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), c.failure);
    EXPECT_EQ(judged, 0);
    EXPECT_TRUE(present("copy"));
  }
}

} // namespace
} // namespace lmr::platform
